/*
 * Checks the spring's mathematics and the animations built on it. A spring is a response and a
 * damping fraction, from which its overshoot, its settling time and the heights of its swings
 * follow; KavriAnimation wraps its curve with a finish time or replaces it by an ease-out.
 * AnimatedValue then uses such an animation to move a number from the value shown to a new target.
 * The timed sequences rely on these same figures for their peaks and ends.
 */
#include "KavriMac/application/style/kavri_animation.hpp"
#include "KavriMac/application/style/kavri_button_motion.hpp"
#include "KavriMac/application/style/kavri_spring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kavri {
namespace {

TEST(KavriSpringTest, StandardSpringsMatchTheReferenceTable) {
    const auto motion = KavriButtonMotion::standard();
    struct Row {
        const char* name;
        KavriSpring spring;
        KavriSpring expected;
        double overshoot;
        double settling;
        double peak;
        double rebound;
    };
    // With damping z, overshoot is exp(-pi * z / sqrt(1 - z * z)) and settling is 4 / (z * 2 * pi
    // / response). For 0.28 and 0.45 that gives 0.205346 and 0.396119. From 0 to 1 the peak is 1 +
    // 0.205346, and the rebound is 1 - 0.205346 squared = 0.957833.
    const Row rows[] = {
        {"release", motion.release, {0.28, 0.45}, 0.205346, 0.396119, 1.205346, 0.957833},
        {"hover", motion.hover, {0.26, 0.55}, 0.126324, 0.300948, 1.126324, 0.984042},
        {"popIn", motion.popIn, {0.42, 0.45}, 0.205346, 0.594178, 1.205346, 0.957833},
        {"panelMove", motion.panelMove, {0.3, 0.85}, 0.006288, 0.224689, 1.006288, 0.999960},
        {"toggle", motion.toggle, {0.3, 0.7}, 0.045988, 0.272837, 1.045988, 0.997885},
        {"toggleWobble", motion.toggleWobble, {0.18, 0.45}, 0.205346, 0.254648, 1.205346, 0.957833},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.spring, row.expected);
        EXPECT_NEAR(row.spring.overshoot(), row.overshoot, 5e-7);
        EXPECT_NEAR(row.spring.settlingDuration(), row.settling, 5e-7);
        EXPECT_NEAR(row.spring.peak(0, 1), row.peak, 5e-7);
        EXPECT_NEAR(row.spring.rebound(0, 1), row.rebound, 5e-7);
    }
}

TEST(KavriSpringTest, DampingIsClampedAtBothEnds) {
    struct Row {
        double damping;
        double overshoot;
        double settling;  // for a response of 1
    };
    // Damping is held between 0.0001 and 0.9999, so neither the division by it nor the root of 1 -
    // z * z reaches zero.
    const Row rows[] = {
        {0, 0.999686, 4 / (2 * std::numbers::pi * 0.0001)},
        {-3, 0.999686, 4 / (2 * std::numbers::pi * 0.0001)},
        {1, 3.4e-97, 0.636683},
        {2, 3.4e-97, 0.636683},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.damping);
        KavriSpring spring{1, row.damping};
        // Compared as a ratio: against 3.4e-97 an absolute tolerance would accept practically any
        // small number.
        EXPECT_NEAR(spring.overshoot() / row.overshoot, 1, 0.01);
        EXPECT_NEAR(spring.settlingDuration(), row.settling, 1e-5);
    }
    EXPECT_NEAR((KavriSpring{1, 0}).settlingDuration(), 6366.2, 0.05);
    EXPECT_DOUBLE_EQ((KavriSpring{1, 0.9999}).overshoot(), (KavriSpring{1, 5}).overshoot());
}

TEST(KavriSpringTest, SwingWalksTheExtremesOnBothSides) {
    const KavriSpring release{0.28, 0.45};
    // Each swing is the one before times the overshoot, on the other side of the target: 0.205346,
    // 0.042167, 0.008659, 0.001778. Count 0 is the starting value itself.
    const double expected[] = {0, 1.205346, 0.957833, 1.008659, 0.998222};
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(release.swing(0, 1, n), expected[n], 5e-7);
    }
    EXPECT_DOUBLE_EQ(release.swing(0, 1, 1), release.peak(0, 1));
    EXPECT_DOUBLE_EQ(release.swing(0, 1, 2), release.rebound(0, 1));
    // A negative count takes the same formula: an odd one lands beyond the target.
    EXPECT_NEAR(release.swing(0, 1, -1), 1 + 1 / 0.205346, 1e-4);
    // Going down from 2 to 1, the overshoot falls below the target.
    EXPECT_NEAR(release.swing(2, 1, 1), 1 - 0.205346, 5e-7);
    // With no distance to cover there is no swing, so the result is the target exactly.
    EXPECT_EQ(release.peak(1, 1), 1);
    EXPECT_EQ(release.rebound(1, 1), 1);
}

// Our closed-form curve: starts at 0 at rest, its first maximum passes 1 by the overshoot, at
// the time the damped frequency gives, and it ends at 1.
TEST(KavriSpringTest, CurveReachesItsOvershootAtTheFirstPeak) {
    for (const auto& spring : {KavriSpring{0.28, 0.45}, KavriSpring{0.3, 0.7}, KavriSpring{0.18, 0.45}}) {
        SCOPED_TRACE(spring.response);
        const double z = spring.dampingFraction;
        const double omega = 2 * std::numbers::pi / spring.response;
        const double peakTime = std::numbers::pi / (omega * std::sqrt(1 - z * z));
        EXPECT_EQ(spring.progress(0), 0);
        EXPECT_NEAR(spring.progress(peakTime), 1 + spring.overshoot(), 1e-9);
        EXPECT_LT(spring.progress(peakTime * 0.9), spring.progress(peakTime));
        EXPECT_LT(spring.progress(peakTime * 1.1), spring.progress(peakTime));
        EXPECT_NEAR(spring.progress(2 * peakTime), spring.rebound(0, 1), 1e-9);
        const auto animation = KavriAnimation::animation(spring);
        EXPECT_NEAR(animation.finishTime(), 2 * spring.settlingDuration(), 1e-12);
        // The animation ends on exactly 1, though the raw curve is only near it: after twice the
        // settling time its envelope has shrunk by exp(-8), about 0.0003. The small jump that
        // remains is bounded by the 5e-4 below.
        EXPECT_EQ(animation.progress(animation.finishTime()), 1);
        EXPECT_NEAR(spring.progress(animation.finishTime()), 1, 5e-4);
    }
}

TEST(KavriAnimationTest, ReducedMotionTurnsASpringIntoAnEaseOut) {
    const KavriSpring spring{0.42, 0.45};
    EXPECT_EQ(KavriAnimation::kavri(spring, true, 0.12), KavriAnimation::easeOut(0.12));
    // With motion allowed, the fade length is ignored and the spring sets its own duration.
    EXPECT_EQ(KavriAnimation::kavri(spring, false, 0.12), KavriAnimation::animation(spring));

    const auto easeOut = KavriAnimation::easeOut(0.1);
    EXPECT_EQ(easeOut.progress(0), 0);
    EXPECT_EQ(easeOut.progress(0.1), 1);
    EXPECT_EQ(easeOut.progress(5), 1);
    // Faster at the start than a straight line, never past the end.
    EXPECT_GT(easeOut.progress(0.05), 0.5);
    EXPECT_LT(easeOut.progress(0.05), 1);
    EXPECT_NEAR(easeOut.progress(0.05), 0.6846, 1e-3);
    // The value must rise strictly at each of the 20 steps, so a flat stretch fails as well as a
    // step back.
    double previous = 0;
    for (int step = 1; step <= 20; ++step) {
        const double value = easeOut.progress(0.1 * step / 20);
        EXPECT_GT(value, previous);
        previous = value;
    }
}

TEST(AnimatedValueTest, StartsFromWhereItIsShown) {
    AnimatedValue value(0);
    value.animate(10, 1.0, KavriAnimation::easeOut(1));
    EXPECT_EQ(value.value(1.0), 0);
    EXPECT_TRUE(value.moving(1.5));
    const double halfway = value.value(1.5);
    // Retargeted halfway: the new run starts from the value shown at 1.5, not from the old target
    // 10, so the number doesn't jump. It takes its full second from there and ends at 2.5.
    value.animate(-10, 1.5, KavriAnimation::easeOut(1));
    EXPECT_EQ(value.value(1.5), halfway);
    EXPECT_EQ(value.value(2.5), -10);
    // The finish time itself already counts as standing still.
    EXPECT_FALSE(value.moving(2.5));
    value.animate(4, 3, KavriAnimation::immediate());
    EXPECT_EQ(value.value(3), 4);
    EXPECT_FALSE(value.moving(3));
}

}  // namespace
}  // namespace kavri
