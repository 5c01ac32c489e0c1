// Turns the operating system's polite requests to end the program (SIGTERM, and SIGINT from a
// terminal) into a call on the user-interface thread, so the program can close its window in the
// ordinary way: settings and session saved, workers stopped. The signal handler itself only
// writes one byte into a pipe that the event loop watches.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace framory {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; on_request runs on this object's thread for every request. On a
    // platform without these signals nothing is installed.
    explicit TerminationSignals(std::function<void()> on_request, QObject* parent = nullptr);
    // Puts the default handlers back.
    ~TerminationSignals() override;

    bool installed() const { return notifier_ != nullptr; }

private:
    void drain();

    std::function<void()> on_request_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace framory
