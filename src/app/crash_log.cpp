/*
 * Catches five fatal signals on Linux and macOS and writes stack traces straight to a file
 * descriptor before the signal takes its default action. Installation does in advance what a
 * signal handler must not do: it opens the log, loads the stack walker and registers the alternate
 * stack. On a crash, fatal_handler writes its own stack and, on Linux, signals the other threads
 * one at a time, each reporting back through g_thread_dumped. On other platforms installation does
 * nothing and returns false.
 */
#include "app/crash_log.h"

#include "core/constants.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>

#if defined(__linux__)
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#define FRAMORY_CRASH_ALL_THREADS 1
#elif defined(__APPLE__)
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace framory {

std::string crash_log_path() {
    return (std::filesystem::path(get_app_config_directory()) / CRASH_LOG_FILE_NAME).string();
}

#if defined(__linux__) || defined(__APPLE__)
namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int MAX_FRAMES = 128;

std::atomic<int> g_fd{STDERR_FILENO};
// Set by the first fatal signal and never cleared, so a later one, including a fault inside the
// handler itself, skips the report and goes straight to the default action.
std::atomic<bool> g_crashing{false};

// ---- Async-signal-safe output ------------------------------------------------------------

void write_text(const char* text) {
    const int fd = g_fd.load();
    std::size_t left = std::strlen(text);
    // A write may take only part of the text, so the loop goes on from where it stopped; on an
    // error it gives up.
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Fills the buffer from its end backwards: -305 stores 5, 0, 3 and then the sign. The do-while
// makes zero come out as "0".
void write_number(long value) {
    char digits[24];
    char* p = digits + sizeof(digits);
    *--p = '\0';
    const bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *--p = '-';
    write_text(p);
}

// The symbols go directly to the descriptor because backtrace_symbols would allocate. Stacks
// deeper than MAX_FRAMES are cut off.
void write_stack() {
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, g_fd.load());
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

#ifdef FRAMORY_CRASH_ALL_THREADS
// ---- Other threads -----------------------------------------------------------------------

std::atomic<bool> g_thread_dumped{false};

long current_tid() { return ::syscall(SYS_gettid); }

int dump_signal() { return SIGRTMIN + 5; }

void dump_handler(int) {
    write_text("\nThread ");
    write_number(current_tid());
    write_text(":\n");
    write_stack();
    // Stored last, so the waiting thread moves on only once this stack is written.
    g_thread_dumped.store(true);
}

void sleep_ms(long ms) {
    timespec pause{0, ms * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Asks each other thread, one after another, to write its stack.
void dump_other_threads() {
    struct sigaction action {};
    action.sa_handler = dump_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    if (::sigaction(dump_signal(), &action, nullptr) != 0) return;

    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return;
    const long self = current_tid();
    const long pid = ::getpid();
    alignas(8) char buffer[4096];
    for (;;) {
        // Reads the directory by raw system call, since opendir may allocate. One call returns as
        // many variable-length records as fit, and reclen leads from each to the next.
        const long bytes = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if (bytes <= 0) break;
        for (long offset = 0; offset < bytes;) {
            struct Entry {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(buffer + offset);
            offset += entry->reclen;
            // Skips "." and "..", which are not thread ids.
            if (entry->name[0] < '0' || entry->name[0] > '9') continue;
            long tid = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (tid == self) continue;
            // Must be cleared before the signal goes out; otherwise a quick answer could be wiped
            // and the wait would run to its end.
            g_thread_dumped.store(false);
            if (::syscall(SYS_tgkill, pid, tid, dump_signal()) != 0) continue;
            int waited = 0;
            // Gives up after 200 sleeps of 1 ms, so a thread that blocks the signal cannot stall
            // the report.
            while (!g_thread_dumped.load() && waited < 200) {
                sleep_ms(1);
                ++waited;
            }
            if (!g_thread_dumped.load()) {
                write_text("\nThread ");
                write_number(tid);
                write_text(": did not answer\n");
            }
        }
    }
    ::close(dir);
}
#endif

void fatal_handler(int sig) {
    if (!g_crashing.exchange(true)) {
        write_text("Fatal signal ");
        write_number(sig);
        write_text(" (");
        write_text(signal_name(sig));
        write_text(")\n\nCrashed thread");
#ifdef FRAMORY_CRASH_ALL_THREADS
        write_text(" ");
        write_number(current_tid());
        write_text(":\n");
        write_stack();
        dump_other_threads();
#else
        write_text(":\n");
        write_stack();
#endif
        write_text("\n");
    }
    // The default action of the signal ends the process as it would have without us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A stack of its own for the handler, so a stack overflow can still be reported.
void install_alternate_stack() {
    // Static because it stays in use after this function returns; sigaltstack registers it for the
    // calling thread.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof(stack);
    ::sigaltstack(&alternate, nullptr);
}

}  // namespace

bool install_crash_handler(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The new target is in place before the old log is closed, and standard error is never closed.
    const int previous = g_fd.exchange(fd >= 0 ? fd : STDERR_FILENO);
    if (previous != STDERR_FILENO) ::close(previous);

    // Loads the stack walker now: its first use may allocate, which a signal handler must not.
    void* warm_up[2];
    ::backtrace(warm_up, 2);
    install_alternate_stack();

    struct sigaction action {};
    action.sa_handler = fatal_handler;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER keeps the signal unblocked inside the handler, so the closing raise acts at once.
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (const int sig : FATAL_SIGNALS) ::sigaction(sig, &action, nullptr);
    return fd >= 0;
}

#else

bool install_crash_handler(const std::string& /*path*/) { return false; }

#endif

}  // namespace framory
