/*
 * Carries SIGTERM and SIGINT out of the signal handler and into the Qt event loop. The handler
 * writes to one end of a process-wide socket pair, a notifier wakes on the other end, and drain()
 * empties it and runs the callback. Outside Unix the class only stores the callback.
 */
#include "app/termination_signals.h"

#include "core/logging_config.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace framory {

#ifdef Q_OS_UNIX
namespace {

constexpr int REQUEST_SIGNALS[] = {SIGTERM, SIGINT};
// The pipe's ends: [0] read by the event loop, [1] written by the handler. One set per process.
int g_pipe[2] = {-1, -1};

void request_handler(int) {
    const char byte = 1;
    // write() may be called from a signal handler; Qt calls and memory allocation may not. If the
    // buffer is full the byte is lost, but those already waiting still wake the loop.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> on_request, QObject* parent)
    : QObject(parent), on_request_(std::move(on_request)) {
    // The pair is created once and outlives the object, so a later instance reuses it.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        get_logger("app.termination").warning("Cannot watch termination requests: {}", std::strerror(errno));
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action {};
    action.sa_handler = request_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : REQUEST_SIGNALS) ::sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // Without a notifier no handler was installed, so there is none to take back.
    if (!notifier_) return;
    for (const int sig : REQUEST_SIGNALS) ::signal(sig, SIG_DFL);
}

void TerminationSignals::drain() {
    char bytes[64];
    // Three signals that arrive before the loop gets here leave three bytes but cause one
    // callback. The non-blocking read ends the loop once the socket is empty.
    bool requested = false;
    while (::read(g_pipe[0], bytes, sizeof(bytes)) > 0) requested = true;
    if (requested && on_request_) on_request_();
}

#else

TerminationSignals::TerminationSignals(std::function<void()> on_request, QObject* parent)
    : QObject(parent), on_request_(std::move(on_request)) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::drain() {}

#endif

}  // namespace framory
