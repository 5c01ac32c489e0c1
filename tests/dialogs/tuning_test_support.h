// Driving the tuning dialogs' timers and workers from tests, without waiting on the clock.
#pragma once

#include "dialogs/tuning_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace framory::test {

// Fires a running single-shot timer now.
inline void fire(QTimer* timer) {
    ASSERT_TRUE(timer->isActive());
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout");
}

// Waits for a worker's thread to end, then delivers what it queued.
inline void finish(QPointer<DetectionWorker> worker) {
    ASSERT_FALSE(worker.isNull());
    ASSERT_TRUE(worker->wait(10000));
    QCoreApplication::processEvents();
}

}  // namespace framory::test
