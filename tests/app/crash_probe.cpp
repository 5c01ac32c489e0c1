// Helper program of the crash-log tests: installs the crash handler writing into the file named
// by the first argument, parks a second thread in a wait, then crashes the way the second
// argument says ("abort" or "segv"). Exported function names let the test find both threads'
// frames in the log.
#include "app/crash_log.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {
std::mutex g_mutex;
std::condition_variable g_parked;
bool g_ready = false;
}  // namespace

extern "C" __attribute__((noinline)) void framory_probe_waiting_thread() {
    {
        std::lock_guard lock(g_mutex);
        g_ready = true;
    }
    g_parked.notify_all();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

extern "C" __attribute__((noinline)) void framory_probe_crash(const char* how) {
    if (std::string(how) == "segv") std::raise(SIGSEGV);
    std::abort();
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    framory::install_crash_handler(argv[1]);
    std::thread waiter(framory_probe_waiting_thread);
    waiter.detach();
    {
        std::unique_lock lock(g_mutex);
        g_parked.wait(lock, [] { return g_ready; });
    }
    // Let the waiting thread enter its sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    framory_probe_crash(argv[2]);
    return 0;
}
