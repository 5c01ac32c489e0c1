#include "tether/backends/main_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace framory::tether {

namespace {

class QtTimer : public Timer {
public:
    explicit QtTimer(QTimer* timer) : timer_(timer) {}
    ~QtTimer() override = default;

    void invalidate() override {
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

QtMainQueue::QtMainQueue() : context_(new QObject()) {}

QtMainQueue::~QtMainQueue() {
    // The last holder may be a thread of the camera framework: the context goes on its own thread.
    if (QThread::currentThread() == context_->thread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

bool QtMainQueue::on_main_thread() const { return QThread::currentThread() == context_->thread(); }

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

TimerPtr QtMainQueue::schedule(Seconds delay, std::function<void()> work, bool repeats) {
    auto* timer = new QTimer(context_);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeats);
    timer->setInterval(static_cast<int>(std::llround(std::max(0.0, delay.count()) * 1000.0)));
    auto handle = std::make_shared<QtTimer>(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeats, work = std::move(work)] {
        if (!repeats) timer->deleteLater();
        work();
    });
    timer->start();
    return handle;
}

}  // namespace framory::tether
