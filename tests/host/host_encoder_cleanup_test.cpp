/*
 * Tests the pool that limits how many encoders exist at once. A caller acquires a reservation,
 * then retires it with a tear-down and an optional completion, which run on the worker queue; the
 * slot comes back between the two. A reservation destroyed without being retired gives its slot
 * back directly. Most tests drive a manual queue, so nothing queued runs until the test calls run,
 * and the states before and after can be told apart.
 */
#include "KavriMac/host/host_encoder_cleanup.hpp"

#include "core/asio_queue.hpp"
#include "core/manual_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace kavri {
namespace {

class HostEncoderCleanupTest : public testing::Test {
protected:
    std::shared_ptr<ManualQueue> worker = std::make_shared<ManualQueue>();
    // Two slots, so a test that wants the pool full has to hold two reservations.
    std::shared_ptr<HostEncoderCleanup> pool = HostEncoderCleanup::make(2, worker);
};

TEST_F(HostEncoderCleanupTest, ThirdAcquireYieldsNoneUntilATearDownFinished) {
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(pool->acquire());
    EXPECT_EQ(pool->count(), 2);

    bool tornDown = false;
    // The completion may be null when nobody needs to hear that the tear-down finished.
    pool->retire(first, [&] { tornDown = true; }, nullptr);
    // Without the caller's reference, only the queued retirement can still keep the slot taken.
    first.reset();
    // Queued but not run: the encoder still exists, so its slot is still taken.
    EXPECT_FALSE(pool->acquire());

    worker->run();
    EXPECT_TRUE(tornDown);
    EXPECT_EQ(pool->count(), 1);
    EXPECT_TRUE(pool->acquire());
}

TEST_F(HostEncoderCleanupTest, DestroyingAnUnretiredReservationFreesItsSlot) {
    auto first = pool->acquire();
    auto second = pool->acquire();
    first.reset();
    EXPECT_EQ(pool->count(), 1);
    EXPECT_TRUE(pool->acquire());
    // Nothing was retired, so freeing the slot must not put work on the queue.
    EXPECT_EQ(worker->pending(), 0U);
}

TEST_F(HostEncoderCleanupTest, SlotIsTakenDuringTheTearDownAndFreeInTheCompletion) {
    auto first = pool->acquire();
    auto second = pool->acquire();
    // Filled by the tear-down first and the completion second, so it shows when the slot is
    // released. With both slots taken the tear-down still sees 2; the completion sees 1 and can
    // acquire at once.
    std::vector<int> countsSeen;
    std::shared_ptr<HostEncoderCleanup::Reservation> again;
    pool->retire(
        first, [&] { countsSeen.push_back(pool->count()); },
        [&] {
            countsSeen.push_back(pool->count());
            again = pool->acquire();
        });
    worker->run();
    EXPECT_EQ(countsSeen, (std::vector<int>{2, 1}));
    EXPECT_TRUE(again);
    // The test still holds the reservation, so the slot was freed by the finished tear-down and
    // not by its destruction.
    EXPECT_TRUE(first->released());
}

TEST_F(HostEncoderCleanupTest, SecondRetireRunsNothing) {
    auto reservation = pool->acquire();
    int operations = 0;
    int completions = 0;
    pool->retire(reservation, [&] { ++operations; }, [&] { ++completions; });
    // One repeat comes while the first retirement is queued and another after it ran. Neither may
    // tear the encoder down twice or call its completion.
    pool->retire(reservation, [&] { ++operations; }, [&] { ++completions; });
    worker->run();
    pool->retire(reservation, [&] { ++operations; }, [&] { ++completions; });
    worker->run();
    EXPECT_EQ(operations, 1);
    EXPECT_EQ(completions, 1);
    reservation.reset();
    // Destroying a reservation that was already released must not give back a second slot; the
    // count ends at 0, not below.
    EXPECT_EQ(pool->count(), 0);
}

TEST_F(HostEncoderCleanupTest, TearDownsRunOneAfterAnotherInOrder) {
    auto first = pool->acquire();
    auto second = pool->acquire();
    std::vector<std::string> steps;
    pool->retire(first, [&] { steps.push_back("first"); }, [&] { steps.push_back("first done"); });
    pool->retire(second, [&] { steps.push_back("second"); }, [&] { steps.push_back("second done"); });
    worker->run();
    // Each completion runs before the next tear-down starts, so the two retirements never
    // interleave.
    EXPECT_EQ(steps, (std::vector<std::string>{"first", "first done", "second", "second done"}));
    EXPECT_EQ(pool->count(), 0);
}

TEST_F(HostEncoderCleanupTest, PoolLivesAsLongAsItsReservations) {
    std::weak_ptr<HostEncoderCleanup> weak = pool;
    auto reservation = pool->acquire();
    // The reservation now holds the last reference to the pool. Without it, the reservation would
    // have no pool to return its slot to.
    pool.reset();
    EXPECT_FALSE(weak.expired());
    reservation.reset();
    EXPECT_TRUE(weak.expired());
}

// A worker that loses its work, as a queue being shut down would.
class DroppingQueue : public Queue {
public:
    // The task is destroyed when this returns, together with whatever it captured.
    void post(Task) override {}
    TimerHandle after(double, Task) override { return nullptr; }
    TimerHandle every(double, Task) override { return nullptr; }
    double now() const override { return 0; }
    bool isCurrent() const override { return false; }
};

TEST(HostEncoderCleanup, TearDownDroppedUnrunStillGivesTheSlotBack) {
    auto pool = HostEncoderCleanup::make(1, std::make_shared<DroppingQueue>());
    auto reservation = pool->acquire();
    // The dropped task releases its hold on the reservation, so the reset below destroys it, and
    // its destruction returns the only slot.
    pool->retire(reservation, [] {}, [] {});
    reservation.reset();
    EXPECT_EQ(pool->count(), 0);
    EXPECT_TRUE(pool->acquire());
}

TEST(HostEncoderCleanup, CapacityBelowOneStopsTheProgram) {
    // The threadsafe style runs the death test in a freshly started process, which matters because
    // another test here uses a real worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(HostEncoderCleanup::make(0, std::make_shared<ManualQueue>()), "capacity");
}

TEST(HostEncoderCleanup, MakesItsOwnSerialWorkerAndTearsDownThere) {
    auto pool = HostEncoderCleanup::make();
    EXPECT_EQ(pool->capacity(), 2);
    auto worker = std::dynamic_pointer_cast<AsioQueue>(pool->worker());
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->label(), "orbitlane.kavri.host.encoder-cleanup");
    // A second default pool must get a worker of its own rather than share one.
    EXPECT_NE(HostEncoderCleanup::make()->worker(), pool->worker());

    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first && second);

    // Shared with the completion, which runs on the worker thread and reports whether it is there.
    auto done = std::make_shared<std::promise<bool>>();
    auto onWorker = done->get_future();
    pool->retire(std::move(first), [] {}, [done, worker] { done->set_value(worker->isCurrent()); });
    // Blocks until the completion has run. The slot is released before that, so the acquire below
    // cannot race with the tear-down, although the second reservation is still held.
    EXPECT_TRUE(onWorker.get());
    EXPECT_TRUE(pool->acquire());
}

}  // namespace
}  // namespace kavri
