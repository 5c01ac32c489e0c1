// The main thread as a service over the Qt event loop: work posted from other threads and
// timers on the loop.
#include "tether/backends/main_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>
#include <vector>

namespace framory::tether {
namespace {

using ::testing::ElementsAre;

// Runs the event loop until the condition holds (five seconds at most).
template <typename Condition>
bool spin_until(Condition&& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

TEST(QtMainQueueTest, WorkPostedFromAnotherThreadRunsOnTheMainThreadInOrder) {
    auto queue = std::make_shared<QtMainQueue>();
    const auto main = std::this_thread::get_id();
    std::vector<int> order;
    bool all_on_main = true;
    bool worker_saw_main = true;
    std::thread worker([&] {
        worker_saw_main = queue->on_main_thread();
        for (int i = 0; i < 3; ++i) {
            queue->post([&, i] {
                all_on_main = all_on_main && std::this_thread::get_id() == main;
                order.push_back(i);
            });
        }
    });
    worker.join();
    EXPECT_TRUE(queue->on_main_thread());
    EXPECT_FALSE(worker_saw_main);
    ASSERT_TRUE(spin_until([&] { return order.size() == 3; }));
    EXPECT_THAT(order, ElementsAre(0, 1, 2));
    EXPECT_TRUE(all_on_main);
}

TEST(QtMainQueueTest, TimersFireOnceOrRepeatUntilInvalidated) {
    QtMainQueue queue;
    int once = 0;
    int cancelled = 0;
    int repeated = 0;
    queue.schedule(Seconds(0.01), [&] { ++once; }, false);
    queue.schedule(Seconds(0.01), [&] { ++cancelled; }, false)->invalidate();
    TimerPtr repeating = queue.schedule(Seconds(0.01), [&] { ++repeated; }, true);
    ASSERT_TRUE(spin_until([&] { return repeated >= 3; }));
    repeating->invalidate();
    repeating->invalidate();
    const int after = repeated;
    bool later = false;  // several periods of the cancelled timer pass with the loop running
    queue.schedule(Seconds(0.1), [&] { later = true; }, false);
    ASSERT_TRUE(spin_until([&] { return later; }));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeated, after);
}

}  // namespace
}  // namespace framory::tether
