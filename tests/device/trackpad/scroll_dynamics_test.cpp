/*
 * Checks the glide that ScrollDynamics adds after a finger scroll. observe takes the scroll's
 * controls with their times and keeps a velocity estimate; the control that ends the scroll
 * decides whether a glide starts, and tick then answers momentum controls until one with code 3
 * closes it or cancel stops it. Times are plain seconds passed in by the test, so the expected
 * distances follow from the formulas alone.
 */
#include "KavriMac/device/trackpad/scroll_dynamics.hpp"

#include "tests/device/trackpad/trackpad_script.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace kavri::testing {
namespace {

// Leaves out the last argument, which marks a control as momentum when true.
Control fingerScroll(double y, std::uint16_t phase) { return Control(Control::Kind::scroll, 0, y, phase); }

// A scroll of 600 units per second, settled over half a second of 60 Hz changes.
ScrollDynamics settledAt600(double& time) {
    // Each change is 10 units in 1/60 s. The estimate starts at zero and closes in by a factor
    // e^(-22/60) a change, so after 31 observations it is about 0.007 below 600. `time` is left at
    // the last change, from which the tests place their end.
    ScrollDynamics dynamics;
    time = 10;
    dynamics.observe(fingerScroll(10, 1), time);
    for (int i = 0; i < 30; ++i) {
        time += 1.0 / 60;
        dynamics.observe(fingerScroll(10, 2), time);
    }
    return dynamics;
}

TEST(ScrollDynamics, AFastEndGlidesWithDecayingMomentum) {
    double time = 0;
    auto dynamics = settledAt600(time);
    dynamics.observe(fingerScroll(0, 4), time + 0.01);
    ASSERT_TRUE(dynamics.coasting());
    auto first = dynamics.tick(time + 0.01 + 1.0 / 60);
    ASSERT_TRUE(first);
    EXPECT_EQ(show(*first).substr(0, 9), "momentum ");
    // Momentum has its own codes: 1 for the first control, 2 for those that follow and 3 for the
    // last.
    EXPECT_EQ(first->code, 1);
    EXPECT_TRUE(first->down);
    // Distance covered in one tick while the speed decays by e^(-6.5 t): 600 * (1 - e^(-0.108)) /
    // 6.5, about 9.48 units. The tolerance allows for the estimate being slightly under 600.
    EXPECT_NEAR(first->y, 600 * (1 - std::exp(-6.5 / 60)) / 6.5, 0.05);
    EXPECT_NO_THROW(first->validate());
    auto second = dynamics.tick(time + 0.01 + 2.0 / 60);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, 2);
    EXPECT_LT(second->y, first->y);
}

TEST(ScrollDynamics, ALateEndDoesNotCoast) {
    double time = 0;
    auto dynamics = settledAt600(time);
    // 95 ms after the last change, past the 90 ms within which an end may coast.
    dynamics.observe(fingerScroll(0, 4), time + 0.095);
    EXPECT_FALSE(dynamics.coasting());
    EXPECT_FALSE(dynamics.tick(time + 0.11));
}

TEST(ScrollDynamics, AnEndCoastsWithinNinetyMillisecondsAtMoreThanSixtyFiveUnitsASecond) {
    struct Row {
        const char* name;
        double speed;    // units per second the changes settle at
        double endedAt;  // seconds after the last change, which comes at exactly 0
        bool coasts;
    };
    // The rows sit closely on both sides of each limit. Exactly 0.09 s no longer coasts, and the
    // limit of 65 units a second lies between the last two.
    const Row rows[] = {
        {"600 a second, 0.0899 s later", 600, 0.0899, true},
        {"600 a second, exactly 0.09 s later", 600, 0.09, false},
        {"600 a second, 0.0901 s later", 600, 0.0901, false},
        {"65.5 a second", 65.5, 0.01, true},
        {"64.5 a second", 64.5, 0.01, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Changes every 1/64 s, times exact in binary, ending at 0.
        ScrollDynamics dynamics;
        dynamics.observe(fingerScroll(row.speed / 64, 1), -40.0 / 64);
        // 40 changes leave an error far below 0.001 units a second, so the rows at 65.5 and 64.5
        // stay on their own side of the limit.
        for (int i = 39; i >= 0; --i) dynamics.observe(fingerScroll(row.speed / 64, 2), -i / 64.0);
        dynamics.observe(fingerScroll(0, 4), row.endedAt);
        EXPECT_EQ(dynamics.coasting(), row.coasts);
        EXPECT_EQ(dynamics.tick(row.endedAt + 1.0 / 60).has_value(), row.coasts);
    }
}

TEST(ScrollDynamics, TheVelocityFollowsEachChangeOverItsClampedIntervalAndDecaysAtSixPointFive) {
    // The share by which a change pulls the estimate towards its own speed: 1/60 s gives about
    // 0.31, and 0.05 s about 0.67.
    const auto weight = [](double interval) { return 1 - std::exp(-22 * interval); };
    struct Row {
        const char* name;
        std::vector<std::pair<double, double>> changes;  // (time, y); the first begins the scroll
        double velocity;                                  // estimated after them
    };
    // Speeds after clamping: 20 units over 1/60 s is 1200, 30 over 0.05 s is 600, 10 over 1/240 s
    // is 2400, and 100 over 1/60 s would be 6000 but is held to 3500. A first change of zero
    // leaves the estimate at zero, so the second one alone decides the result.
    const Row rows[] = {
        {"a first change counts over 1/60 s", {{0, 20}}, weight(1.0 / 60) * 1200},
        {"a change 0.1 s later counts over 0.05 s", {{0, 0}, {0.1, 30}}, weight(0.05) * 600},
        {"a change 1 ms later counts over 1/240 s", {{0, 0}, {0.001, 10}}, weight(1.0 / 240) * 2400},
        {"a change too fast counts at 3500 a second", {{0, 0}, {1.0 / 60, 100}}, weight(1.0 / 60) * 3500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScrollDynamics dynamics;
        std::uint16_t phase = 1;
        for (const auto& [time, y] : row.changes) {
            dynamics.observe(fingerScroll(y, phase), time);
            phase = 2;
        }
        // One millisecond after the last change, well inside the 90 ms. The estimates, of which
        // the lowest is about 210, are over the speed limit as well.
        const double end = row.changes.back().first + 0.001;
        dynamics.observe(fingerScroll(0, 4), end);
        ASSERT_TRUE(dynamics.coasting());
        const double decay = std::exp(-6.5 / 60);
        auto first = dynamics.tick(end + 1.0 / 60);
        ASSERT_TRUE(first);
        EXPECT_NEAR(first->y, row.velocity * (1 - decay) / 6.5, 1e-9);
        // A tick after 40 ms or more decays by e^(-6.5 * 0.04) at most.
        auto second = dynamics.tick(end + 1.0 / 60 + 0.05);
        ASSERT_TRUE(second);
        // The constant is e^(-0.26), the decay over 0.04 s, although 0.05 s passed. The extra
        // factor `decay` is what the first tick already took off the speed.
        EXPECT_NEAR(second->y, row.velocity * decay * (1 - 0.7710515858035663) / 6.5, 1e-9);
    }
}

TEST(ScrollDynamics, TheGlideEndsAfterOnePointTwoSecondsOrWhenSlow) {
    double time = 0;
    auto dynamics = settledAt600(time);
    double end = time + 0.01;
    dynamics.observe(fingerScroll(0, 4), end);
    ASSERT_TRUE(dynamics.tick(end + 0.01));
    // Past 1.2 s the glide closes with a control that moves nothing, and later ticks answer
    // nothing.
    auto last = dynamics.tick(end + 1.21);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->code, 3);
    EXPECT_EQ(last->y, 0);
    EXPECT_FALSE(dynamics.tick(end + 1.3));

    auto slowing = settledAt600(time);
    slowing.observe(fingerScroll(0, 4), time + 0.01);
    int ticks = 0;
    std::optional<Control> control;
    do {
        // Ticks of 40 ms each take the speed down by e^(-0.26). From 600 to below 8 takes about 17
        // of them, or 0.68 s, so the low speed ends the glide before its time runs out.
        control = slowing.tick(time + 0.01 + ++ticks * 0.04);
    } while (control && control->code != 3);
    ASSERT_TRUE(control);
    EXPECT_LT(ticks * 0.04, 1.2);  // the speed fell under 8 first
}

TEST(ScrollDynamics, VelocityIsBoundedAndAnEarlyTickMovesNothing) {
    ScrollDynamics dynamics;
    dynamics.observe(fingerScroll(0, 1), 5);
    // 1000 units in 1/240 s would be 240000 a second, far over the bound.
    dynamics.observe(fingerScroll(1000, 2), 5 + 1.0 / 240);
    dynamics.observe(fingerScroll(0, 4), 5 + 2.0 / 240);
    ASSERT_TRUE(dynamics.coasting());
    // A tick earlier than the end counts as no time passed, but it still opens the momentum. The
    // next tick measures from this time, so 4.04 comes 40 ms later.
    auto early = dynamics.tick(4);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->code, 1);
    EXPECT_EQ(early->y, 0);
    // Bounded at 3500 per second: one 40 ms tick moves at most 3500 * (1 - e^-0.26) / 6.5.
    auto next = dynamics.tick(4.04);
    ASSERT_TRUE(next);
    EXPECT_LE(next->y, 3500 * (1 - std::exp(-6.5 * 0.04)) / 6.5 + 1e-9);
}

TEST(ScrollDynamics, CancelEndsAGlideAndResetsWhenIdle) {
    double time = 0;
    auto dynamics = settledAt600(time);
    dynamics.observe(fingerScroll(0, 4), time + 0.01);
    auto end = dynamics.cancel();
    // Cancelling a glide must answer a closing control, or the receiver would keep the momentum
    // open. A second cancel has nothing to close.
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 3);
    EXPECT_FALSE(dynamics.cancel());
    // The estimate is gone too: an end now does not coast.
    dynamics.observe(fingerScroll(0, 4), time + 0.02);
    EXPECT_FALSE(dynamics.coasting());

    auto cancelled = settledAt600(time);
    // A cancelled scroll clears the estimate, so the end that follows has no speed to coast on.
    cancelled.observe(fingerScroll(0, 8), time + 0.01);
    cancelled.observe(fingerScroll(0, 4), time + 0.02);
    EXPECT_FALSE(cancelled.coasting());
    // Counted like a first change, 5 units over 1/60 s would bring the estimate to about 92,
    // enough to coast; the end below shows that it was ignored.
    cancelled.observe(Control(Control::Kind::scroll, 0, 5, 2, true), time + 0.03);  // momentum: not observed
    cancelled.observe(fingerScroll(0, 4), time + 0.04);
    EXPECT_FALSE(cancelled.coasting());
}

}  // namespace
}  // namespace kavri::testing
