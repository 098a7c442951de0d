// The main queue on the GUI thread: order, timers kept without their handle, cancellation from
// another thread, and posts from other threads.
#include "KavriMac/application/qt/qt_main_queue.hpp"
#include "tests/application/qt_view_fixture.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

namespace kavri {
namespace {

// Runs the GUI thread's events until `done` holds; the bound only keeps a broken test from hanging.
bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(QtMainQueueTest, PostsRunInOrderOnTheGuiThread) {
    QtMainQueue queue;
    std::vector<int> order;
    bool onQueue = true;
    for (int index = 0; index < 5; ++index)
        queue.post([&, index] {
            order.push_back(index);
            onQueue = onQueue && queue.isCurrent();
        });
    EXPECT_TRUE(order.empty()) << "posted work runs later, not inside post";
    ASSERT_TRUE(runUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onQueue);
    std::atomic<bool> elsewhere{true};
    std::thread([&] { elsewhere = queue.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(QtMainQueueTest, TimersRunWithoutTheirHandleAndStopWhenCancelled) {
    QtMainQueue queue;
    int once = 0;
    int kept = 0;
    int cancelled = 0;
    int repeated = 0;
    queue.after(0.01, [&] { ++once; });  // handle dropped at once
    auto keep = queue.after(0.01, [&] { ++kept; });
    auto cancel = queue.after(0.01, [&] { ++cancelled; });
    cancel->cancel();
    TimerHandle every;
    every = queue.every(0.005, [&] {
        if (++repeated == 3) every->cancel();  // a timer may cancel itself from its own work
    });
    const double started = queue.now();
    ASSERT_TRUE(runUntil([&] { return once == 1 && kept == 1 && repeated >= 3; }));
    EXPECT_GE(queue.now() - started, 0.01);
    // Nothing more comes: single shots ran once, the repeat stopped, the cancelled never ran.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 60) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeated, 3);
    keep->cancel();  // cancelling a timer that ran is harmless
}

TEST(QtMainQueueTest, OtherThreadsPostAndCancel) {
    QtMainQueue queue;
    std::atomic<int> ran{0};
    std::atomic<int> late{0};
    TimerHandle pending;
    std::thread worker([&] {
        for (int index = 0; index < 100; ++index) queue.post([&] { ++ran; });
        pending = queue.after(0.05, [&] { ++late; });
        pending->cancel();
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return ran == 100; }));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 120) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace kavri
