/*
 * Runs work and timers on a real queue and checks order, cancellation and lifetime. The tests wait
 * on promises set from inside the callbacks, so they go on as soon as the awaited step has
 * happened.
 */
#include "core/asio_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace kavri {
namespace {

TEST(AsioQueue, RunsPostsSeriallyInOrder) {
    AsioQueue queue("orbitlane.kavri.test");
    std::vector<int> order;
    std::promise<void> done;
    for (int index = 0; index < 100; ++index) {
        queue.post([&, index] {
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(index);
            // The last post releases the test, and waiting on the promise also makes the unlocked
            // vector readable from the test's thread.
            if (index == 99) done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_EQ(order.size(), 100U);
    for (int index = 0; index < 100; ++index) EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(AsioQueue, CancelledTimersDoNotFire) {
    AsioQueue queue("orbitlane.kavri.test");
    std::atomic<int> repeats{0};
    std::atomic<bool> cancelledFired{false};
    auto cancelled = queue.after(0.05, [&] { cancelledFired = true; });
    cancelled->cancel();
    std::promise<void> done;
    TimerHandle repeating;
    std::promise<void> created;
    auto ready = created.get_future().share();
    repeating = queue.every(0.005, [&] {
        // The first tick can come before the handle is assigned on the test's thread. Waiting here
        // ensures that cancel() below finds it.
        ready.wait();
        if (++repeats == 3) {
            repeating->cancel();
            // Waits 0.06 seconds, longer than the cancelled 0.05 second timer and twelve periods
            // of the repeating one, so a wrong tick has time to show.
            queue.after(0.06, [&] { done.set_value(); });
        }
    });
    created.set_value();
    done.get_future().wait();
    EXPECT_EQ(repeats.load(), 3);
    EXPECT_FALSE(cancelledFired.load());
}

// A timer handle may outlive its queue: it re-arms and is cancelled without the queue's memory.
TEST(AsioQueue, ATimerOutlivesItsQueue) {
    struct Shared {
        std::atomic<int> ticks{0};
        std::promise<void> released;
        std::shared_future<void> queueGone = released.get_future().share();
        std::promise<void> reArmed;
    };
    auto shared = std::make_shared<Shared>();
    auto queue = std::make_unique<AsioQueue>("orbitlane.kavri.test");
    auto timer = queue->every(0.001, [shared] {
        // Holds the first tick until the queue is destroyed, so all three counted ticks happen
        // without it. Destroying the queue must not wait for a blocked callback, because the
        // release comes afterwards.
        shared->queueGone.wait();
        // Ticks may continue until cancel(), and a promise can be set only once, hence the exact
        // comparison.
        if (++shared->ticks == 3) shared->reArmed.set_value();
    });
    queue.reset();
    shared->released.set_value();
    shared->reArmed.get_future().wait();
    timer->cancel();
}

}  // namespace
}  // namespace kavri
