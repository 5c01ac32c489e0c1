/*
 * Carries work from any thread to the main thread and runs timers there. Posted work enters a
 * locked queue in PostedWork, and a queued Qt call then has it drained on that object's thread.
 * Timers are children of the same context object, so they end with it. The queue must be
 * constructed on the main thread, because the constructor takes the calling thread as such.
 */
#include "tether/backends/main_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <thread>

namespace framory::tether {

void PostedWork::enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    // Requested after the push, so the wake-up finds the work in place.
    QMetaObject::invokeMethod(this, "run_posted", Qt::QueuedConnection);
}

void PostedWork::run_posted() {
    // One wake-up drains everything: if three items were posted, the first call runs all three and
    // the other two find the queue empty.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs outside the lock, so the work may itself post more.
        work();
    }
}

namespace {

class QtTimer : public Timer {
public:
    explicit QtTimer(QTimer* timer) : timer_(timer) {}
    // Dropping the last handle does not stop the timer; invalidate does.
    ~QtTimer() override = default;

    void invalidate() override {
        // The QPointer turns null once Qt has deleted the timer.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

QtMainQueue::QtMainQueue() : main_(std::this_thread::get_id()), context_(new PostedWork()) {}

QtMainQueue::~QtMainQueue() {
    // The last holder may be a thread of the camera framework: the context goes on its own thread.
    if (on_main_thread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

bool QtMainQueue::on_main_thread() const { return std::this_thread::get_id() == main_; }

void QtMainQueue::post(std::function<void()> work) { context_->enqueue(std::move(work)); }

TimerPtr QtMainQueue::schedule(Seconds delay, std::function<void()> work, bool repeats) {
    auto* timer = new QTimer(context_);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeats);
    // Rounds to whole milliseconds: 0.0015 s becomes 2, and a negative delay becomes 0.
    timer->setInterval(static_cast<int>(std::llround(std::max(0.0, delay.count()) * 1000.0)));
    auto handle = std::make_shared<QtTimer>(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeats, work = std::move(work)] {
        // Deletion waits for the event loop, so this closure outlives the call to work.
        if (!repeats) timer->deleteLater();
        work();
    });
    timer->start();
    return handle;
}

}  // namespace framory::tether

