/*
 * Checks a queue that runs nothing by itself: posted work waits for run, and timers wait for
 * advance, which moves a virtual clock. That lets other tests decide exactly when work happens.
 */
#include "core/manual_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kavri {
namespace {

TEST(ManualQueue, RunsPostedWorkInOrderOnlyWhenDriven) {
    ManualQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        // isCurrent is true inside a running task, unlike callerIsOnQueue, which is already true
        // on the owning thread before run.
        EXPECT_TRUE(queue.isCurrent());
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(queue.isCurrent());
    // Its own thread may touch what lives on it; any other may not.
    EXPECT_TRUE(queue.callerIsOnQueue());
    // Starts as true so that the check below fails if the thread never writes its answer.
    bool elsewhere = true;
    std::thread([&] { elsewhere = queue.callerIsOnQueue(); }).join();
    EXPECT_FALSE(elsewhere);
    // The task posted by the first task runs in the same run and is counted.
    EXPECT_EQ(queue.run(), 3U);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// An encoder answers from its own thread; what the queue's own thread posts after that answer
// must not overtake it.
TEST(ManualQueue, PostsFromOtherThreadsKeepTheirPlace) {
    ManualQueue queue;
    std::vector<int> order;
    std::thread([&] { queue.post([&] { order.push_back(1); }); }).join();
    queue.post([&] { order.push_back(2); });
    std::thread([&] { queue.post([&] { order.push_back(3); }); }).join();
    queue.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualQueue, RunsTimersAtTheirVirtualTime) {
    ManualQueue queue(0);
    std::vector<double> fired;
    queue.after(8, [&] { fired.push_back(queue.now()); });
    // Advancing by 2.5 fires this at 1 and 2, and now() inside the callback gives the due time,
    // not 2.5.
    auto repeating = queue.every(1, [&] { fired.push_back(queue.now()); });
    queue.advance(2.5);
    EXPECT_EQ(fired, (std::vector<double>{1, 2}));
    repeating->cancel();
    queue.advance(10);
    EXPECT_EQ(fired, (std::vector<double>{1, 2, 8}));
    EXPECT_DOUBLE_EQ(queue.now(), 12.5);
    EXPECT_EQ(queue.pending(), 0U);
}

TEST(ManualQueue, ATimerMayCancelItselfWhileRunning) {
    ManualQueue queue(0);
    int count = 0;
    // Declared before the callback, which captures it by reference and uses it once the queue is
    // advanced.
    TimerHandle timer;
    timer = queue.every(1, [&] {
        if (++count == 2) timer->cancel();
    });
    queue.advance(5);
    EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace kavri
