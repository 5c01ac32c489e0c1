// The main thread as a service: run work on it from any thread, and one-shot or repeating timers
// on its run loop. A backend whose platform calls it back on other threads (the macOS camera
// framework's completions and events) brings every callback here before touching its state.
//
// QtMainQueue is the real one: queued calls and QTimers on the thread that made it (the Qt event
// loop, which on macOS also spins the main run loop). Tests use a queue with a clock of their own.
#pragma once

#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace framory::tether {

// Work handed from any thread to the thread this object lives on, run there in the order given.
// The work travels through a locked queue; Qt's queued call only wakes the thread up, so what is
// handed over stays visible to ThreadSanitizer (Qt itself is not built with it).
class PostedWork : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void enqueue(std::function<void()> work);

public slots:
    void run_posted();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

// A timer that can be cancelled; cancelling one that has fired or was cancelled does nothing.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
};
using TimerPtr = std::shared_ptr<Timer>;

using Seconds = std::chrono::duration<double>;

class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual bool on_main_thread() const = 0;
    // Runs the work later on the main thread, in the order posted. Callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Runs the work after the delay (and then every delay when repeating) on the main thread.
    // Called on the main thread.
    virtual TimerPtr schedule(Seconds delay, std::function<void()> work, bool repeats) = 0;
};

class QtMainQueue : public MainQueue {
public:
    // The calling thread is the main thread.
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    bool on_main_thread() const override;
    void post(std::function<void()> work) override;
    TimerPtr schedule(Seconds delay, std::function<void()> work, bool repeats) override;

private:
    std::thread::id main_;
    PostedWork* context_;  // lives on the main thread; parent of the timers
};

}  // namespace framory::tether
