/*
 * Tests the repeat timer on simulated time, so delays and intervals can be checked to the exact
 * moment. start waits for the delay, then runs the action at each interval until it returns false,
 * stop is called or another start replaces it. ManualQueue shows which timers remain, while
 * LateFireQueue lets cancelled timers fire anyway, to prove that the scheduler itself ignores
 * stale ones. Recorder notes when its action ran.
 */
#include "KavriMac/device/keyboard/key_repeat_scheduler.hpp"

#include "KavriMac/device/keyboard/keyboard_forwarding.hpp"
#include "core/manual_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace kavri {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

constexpr double start = 1000.0;

// Cancelling here never stops a fire: it stands for a fire the run loop had already queued when
// the timer was cancelled.
class LateFireQueue final : public Queue {
public:
    void post(Task task) override { inner.post(std::move(task)); }
    // The inner timer's handle is dropped and a dummy returned, so the scheduler's cancel never
    // reaches the real timer.
    TimerHandle after(double seconds, Task task) override {
        inner.after(seconds, std::move(task));
        return std::make_shared<Ignored>();
    }
    TimerHandle every(double seconds, Task task) override {
        inner.every(seconds, std::move(task));
        repeating.push_back(std::make_shared<Ignored>());
        return repeating.back();
    }
    double now() const override { return inner.now(); }
    bool isCurrent() const override { return inner.isCurrent(); }

    // Cancelling just sets a flag, which a test can read to see that the scheduler did let go of
    // the timer.
    struct Ignored final : Timer {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };

    ManualQueue inner{start};
    // Every repeating timer made, to see that each was cancelled in the end.
    std::vector<std::shared_ptr<Ignored>> repeating;
};

// The times after `start` at which `action` ran.
struct Recorder {
    explicit Recorder(Queue& queue, int goOn = 1000) : queue(queue), goOn(goOn) {}

    Queue& queue;
    std::vector<double> times;
    int goOn;

    KeyRepeatScheduler::Action action() {
        return [this] {
            times.push_back(queue.now() - start);
            // goOn is the number of runs allowed: with 3 the counter goes to 2, 1 and 0, and the
            // third run returns false.
            return --goOn > 0;
        };
    }
};

TEST(KeyRepeatScheduler, DefaultTimingOnAManualRunLoop) {
    ManualQueue queue(start);
    KeyRepeatScheduler scheduler(queue);
    Recorder recorder(queue);
    scheduler.start(recorder.action());
    // One millisecond short of the default 0.45 delay, so nothing may have run yet.
    queue.advance(0.449);
    EXPECT_TRUE(recorder.times.empty());
    // Time is now 0.56, past the runs at 0.45, 0.50 and 0.55 but before the one due at 0.60.
    queue.advance(0.111);
    EXPECT_THAT(recorder.times, ElementsAre(DoubleNear(0.45, 1e-9), DoubleNear(0.50, 1e-9), DoubleNear(0.55, 1e-9)));
    scheduler.stop();
    queue.advance(1);
    EXPECT_EQ(recorder.times.size(), 3u);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(KeyRepeatScheduler, ActionEndsTheRepeat) {
    struct Case {
        int goOn;
        std::size_t runs;
    };
    for (const auto& row : {Case{1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(row.goOn);
        ManualQueue queue(start);
        KeyRepeatScheduler scheduler(queue);
        Recorder recorder(queue, row.goOn);
        scheduler.start(recorder.action(), 0.2, 0.1);
        queue.advance(2);
        EXPECT_EQ(recorder.times.size(), row.runs);
        EXPECT_NEAR(recorder.times.front(), 0.2, 1e-9);
        EXPECT_EQ(queue.pending(), 0u);
    }
}

TEST(KeyRepeatScheduler, RestartSilencesTheOldRepeatEvenWhenItsFireIsQueued) {
    LateFireQueue queue;
    KeyRepeatScheduler scheduler(queue);
    Recorder first(queue);
    Recorder second(queue);
    scheduler.start(first.action());
    queue.inner.advance(0.45);
    ASSERT_EQ(first.times.size(), 1u);
    scheduler.start(second.action(), 0.1, 0.25);
    // The second repeat began at 0.45, so it runs at 0.55 and then every 0.25 up to 1.30; time
    // stops at 1.45, before 1.55. The first repeat's timer keeps firing throughout without running
    // its action.
    queue.inner.advance(1);
    EXPECT_EQ(first.times.size(), 1u);
    EXPECT_THAT(second.times, ElementsAre(DoubleNear(0.55, 1e-9), DoubleNear(0.80, 1e-9), DoubleNear(1.05, 1e-9),
                                          DoubleNear(1.30, 1e-9)));
    scheduler.stop();
    queue.inner.advance(1);
    EXPECT_EQ(second.times.size(), 4u);
}

TEST(KeyRepeatScheduler, AStaleFirstFireLeavesNoTimerBehind) {
    LateFireQueue queue;
    KeyRepeatScheduler scheduler(queue);
    Recorder first(queue);
    Recorder second(queue);
    scheduler.start(first.action());
    queue.inner.advance(0.2);
    scheduler.start(second.action(), 0.3, 0.1);
    // The replaced repeat's first fire still comes at 0.45, within this stretch. The new one,
    // started at 0.2 with a 0.3 delay, runs from 0.5 to 0.8 before time stops at 0.85.
    queue.inner.advance(0.65);
    EXPECT_TRUE(first.times.empty());
    EXPECT_THAT(second.times, ElementsAre(DoubleNear(0.5, 1e-9), DoubleNear(0.6, 1e-9), DoubleNear(0.7, 1e-9),
                                          DoubleNear(0.8, 1e-9)));
    scheduler.stop();
    // Had the stale fire gone on to set up its repeating timer, there would be two here.
    ASSERT_EQ(queue.repeating.size(), 1u);
    EXPECT_TRUE(queue.repeating[0]->cancelled);
}

TEST(KeyRepeatScheduler, ActionThatRestartsKeepsTheNewRepeat) {
    ManualQueue queue(start);
    KeyRepeatScheduler scheduler(queue);
    Recorder next(queue);
    bool restarted = false;
    scheduler.start([&] {
        restarted = true;
        scheduler.start(next.action(), 0.1, 0.1);
        // This false belongs to the repeat that was just replaced, and must not stop the one
        // started a line earlier.
        return false;
    });
    queue.advance(0.5);
    EXPECT_TRUE(restarted);
    // The restart happened at 0.45, so by 0.66 the new action has run at 0.55 and 0.65.
    queue.advance(0.16);
    EXPECT_EQ(next.times.size(), 2u);
}

TEST(KeyRepeatScheduler, NothingFiresAfterTheSchedulerIsGone) {
    LateFireQueue queue;
    Recorder recorder(queue);
    {
        KeyRepeatScheduler scheduler(queue);
        scheduler.start(recorder.action());
        queue.inner.advance(0.5);
    }
    // The queue's timers outlive the scheduler and still fire, so their callbacks must notice that
    // it is gone before touching it.
    queue.inner.advance(1);
    EXPECT_EQ(recorder.times.size(), 2u);

    // An action may end its own scheduler.
    ManualQueue plain(start);
    auto owned = std::make_unique<KeyRepeatScheduler>(plain);
    int runs = 0;
    owned->start([&] {
        ++runs;
        // Destroys the scheduler while its action is running. The true returned afterwards must
        // neither continue the repeat nor lead to use of the destroyed object.
        owned.reset();
        return true;
    });
    plain.advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(plain.pending(), 0u);
}

TEST(KeyRepeatScheduler, OutOfContractTimesStartNothing) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    // The delay must be finite and not negative, the interval finite and above zero.
    const std::pair<double, double> cases[] = {{-0.01, 0.05}, {0.45, 0}, {0.45, -1}, {nan, 0.05}, {0.45, nan}, {inf, 0.05}, {0.45, inf}};
    for (const auto& [delay, interval] : cases) {
        SCOPED_TRACE(testing::Message() << delay << " " << interval);
        ManualQueue queue(start);
        KeyRepeatScheduler scheduler(queue);
        Recorder running(queue);
        Recorder refused(queue);
        scheduler.start(running.action());
        // A refused start still ends the repeat that was running, which is why both recorders stay
        // empty.
        scheduler.start(refused.action(), delay, interval);
        queue.advance(5);
        EXPECT_TRUE(running.times.empty());
        EXPECT_TRUE(refused.times.empty());
        EXPECT_EQ(queue.pending(), 0u);
    }
    // A zero delay is a repeat that begins at once.
    ManualQueue queue(start);
    KeyRepeatScheduler scheduler(queue);
    Recorder recorder(queue, 2);
    scheduler.start(recorder.action(), 0, 0.05);
    queue.advance(1);
    EXPECT_THAT(recorder.times, ElementsAre(DoubleNear(0, 1e-9), DoubleNear(0.05, 1e-9)));
}

TEST(KeyRepeatScheduler, StopAdvancesTheGeneration) {
    ManualQueue queue(start);
    KeyRepeatScheduler scheduler(queue);
    EXPECT_EQ(scheduler.generation(), 0u);
    scheduler.stop();
    // Stopping with nothing running still counts, so two stops give 2 and the start after them
    // gives 3.
    scheduler.stop();
    EXPECT_EQ(scheduler.generation(), 2u);
    scheduler.start([] { return true; });
    EXPECT_EQ(scheduler.generation(), 3u);
}

TEST(KeyRepeatScheduler, RepeatsAHeldKeyUntilItIsReleased) {
    ManualQueue queue(start);
    KeyRepeatScheduler scheduler(queue);
    KeyboardForwarding keyboard;
    std::vector<Control> sent = keyboard.press(0, true, false, std::nullopt, queue.now());
    scheduler.start([&] {
        auto repeat = keyboard.repeatKey(0);
        if (repeat) sent.push_back(*repeat);
        // Once the key is up, repeatKey returns nothing and the repeat ends by itself; no stop is
        // called here.
        return repeat.has_value();
    });
    // By 0.52 the repeat has run at 0.45 and 0.50. With the press and the release that makes four
    // messages, and the fire at 0.55 adds none.
    queue.advance(0.52);
    for (const Control& control : keyboard.press(0, false, false, std::nullopt, queue.now())) sent.push_back(control);
    queue.advance(1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].text, "repeat");
    EXPECT_EQ(sent[2].text, "repeat");
    EXPECT_FALSE(sent[3].down);
    EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
}  // namespace kavri
