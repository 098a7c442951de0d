// The style's timed sequences on a manual clock: the bounce button's press and release, the
// switch's slide and wobble, and the pop-in.
#include "KavriMac/application/style/kavri_bounce_motion.hpp"
#include "KavriMac/application/style/kavri_pop_in.hpp"
#include "KavriMac/application/style/kavri_toggle_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kavri {
namespace {

using Phase = KavriBounceMotion::Phase;

// Fields are scale x, scale y, vertical offset, rotation in degrees and opacity; a negative offset
// lifts the button.
const KavriButtonVisual pressedPose{1.12, 0.88, 10, -1.2, 1};
const KavriButtonVisual stretchedPose{0.9, 1.12, -6, 1, 1};
const KavriButtonVisual hoverPose{1.045, 1.045, -4, 0, 1};

void expectPose(const KavriButtonVisual& actual, const KavriButtonVisual& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.scaleX, expected.scaleX, tolerance);
    EXPECT_NEAR(actual.scaleY, expected.scaleY, tolerance);
    EXPECT_NEAR(actual.offsetY, expected.offsetY, tolerance);
    EXPECT_NEAR(actual.rotationDegrees, expected.rotationDegrees, tolerance);
    EXPECT_NEAR(actual.opacity, expected.opacity, tolerance);
}

// The time of a spring's first extreme after it starts.
double firstPeak(const KavriSpring& spring) {
    // Half a period of the damped oscillation. With response 0.28 and damping 0.45 it is 0.28 / (2
    // * 0.893) = 0.157 seconds. The damping must stay below 1, or the root is zero or undefined.
    const double z = spring.dampingFraction;
    return spring.response / (2 * std::sqrt(1 - z * z));
}

// The clock is passed in by hand: setPressed records and plans, advance carries out the steps that
// are due, and pose reads the picture at a time. With a press at 0 and a release at 0.05, the
// squash holds until 0.2, the stretch takes 0.08 and lasts until 0.34, and the release spring then
// leads back to identity.
TEST(KavriBounceMotionTest, QuickClickSquashesHoldsStretchesAndSpringsBack) {
    KavriBounceMotion motion;
    motion.setPressed(true, 0);
    EXPECT_EQ(motion.phase(), Phase::pressed);
    expectPose(motion.pose(0), KavriButtonVisual::identity());
    expectPose(motion.pose(0.1), pressedPose);
    motion.setPressed(false, 0.05);
    // nextStep gives a point on the clock, not a delay: 0.05 + (0.2 - 0.05) = 0.2.
    EXPECT_NEAR(*motion.nextStep(), 0.2, 1e-9);

    struct Row {
        double t;
        Phase phase;
        KavriButtonVisual pose;
    };
    const KavriSpring release{0.28, 0.45};
    // The hold runs from the start of the stretch, not from its end.
    const double springPeak = 0.34 + firstPeak(release);
    // The spring runs from the stretched pose to identity and passes it by 0.205 of each distance:
    // scale x goes from 0.9 to about 1.021, scale y from 1.12 to about 0.975, the offset from -6
    // to about 1.23 and the rotation from 1 to about -0.205.
    const KavriButtonVisual overshot{1 + 0.1 * release.overshoot(), 1 - 0.12 * release.overshoot(),
                                     6 * release.overshoot(), -release.overshoot(), 1};
    // One motion object walks through these rows, so their times must ascend. At 0.2 and 0.34 the
    // phase has already changed while the pose is still the previous one, because an animation
    // starts from what is shown.
    const Row rows[] = {
        {0.199, Phase::pressed, pressedPose},
        {0.2, Phase::stretched, pressedPose},
        {0.28, Phase::stretched, stretchedPose},
        {0.339, Phase::stretched, stretchedPose},
        {0.34, Phase::rest, stretchedPose},
        {springPeak, Phase::rest, overshot},
        {0.34 + 2 * release.settlingDuration(), Phase::rest, KavriButtonVisual::identity()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.t);
        motion.advance(row.t);
        EXPECT_EQ(motion.phase(), row.phase);
        expectPose(motion.pose(row.t), row.pose, 1e-6);
    }
    // A spring counts as finished after twice its settling duration, here at about 1.13 seconds.
    EXPECT_FALSE(motion.busy(0.34 + 2 * release.settlingDuration()));
    EXPECT_EQ(motion.nextStep(), std::nullopt);
}

TEST(KavriBounceMotionTest, HoldCountsFromThePressThatWasRecorded) {
    // The stretch starts at the later of the release and 0.2 seconds after the press. A press held
    // for a second has used up its hold, so its stretch is due at the release itself.
    struct Row {
        const char* name;
        double press;
        double release;
        double stretch;
    };
    const Row rows[] = {
        {"released after 50 ms", 0, 0.05, 0.2},
        {"held for a second", 0, 1.0, 1.0},
        {"released exactly at the hold", 0, 0.2, 0.2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KavriBounceMotion motion;
        motion.setPressed(true, row.press);
        motion.setPressed(false, row.release);
        // Fatal on purpose of safety below: the next line dereferences the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(motion.nextStep());
        EXPECT_NEAR(*motion.nextStep(), row.stretch, 1e-9);
        // Even when the hold is already over, the release alone doesn't change the phase; it stays
        // pressed until advance reaches the due time.
        motion.advance(row.stretch - 1e-6);
        EXPECT_EQ(motion.phase(), Phase::pressed);
        motion.advance(row.stretch);
        EXPECT_EQ(motion.phase(), Phase::stretched);
    }

    // A press made while motion was reduced records no time: the release waits the full hold.
    KavriBounceMotion unrecorded(KavriButtonMotion::standard(), true);
    unrecorded.setPressed(true, 5);
    EXPECT_EQ(unrecorded.pressedAt(), std::nullopt);
    // Turning motion back on doesn't invent a press time, so the release at 7 adds the whole 0.2
    // seconds.
    unrecorded.setReduceMotion(false, 6);
    unrecorded.setPressed(false, 7);
    EXPECT_NEAR(*unrecorded.nextStep(), 7.2, 1e-9);

    // An older recorded press counts from itself: the hold is then over.
    KavriBounceMotion older;
    older.setPressed(true, 0);
    older.setPressed(false, 0.5);
    older.advance(2);
    // The press at 3 happens under reduced motion and leaves the recorded time at 0. At the
    // release 3.15 seconds have passed since then, so nothing is left to hold; had the press at 3
    // been recorded, the step would come at 3.2.
    older.setReduceMotion(true, 3);
    older.setPressed(true, 3);
    older.setReduceMotion(false, 3.1);
    older.setPressed(false, 3.15);
    EXPECT_NEAR(*older.nextStep(), 3.15, 1e-9);
}

TEST(KavriBounceMotionTest, PressingAgainOrLeavingTheScreenCancelsTheSequence) {
    for (double again : {0.1, 0.3}) {  // during the hold, during the stretch
        SCOPED_TRACE(again);
        KavriBounceMotion motion;
        motion.setPressed(true, 0);
        motion.setPressed(false, 0.05);
        // Brings the phase up to date before the second press: still pressed at 0.1, stretched at
        // 0.3, with the step to rest due at 0.34.
        motion.advance(again);
        const auto from = motion.pose(again);
        motion.setPressed(true, again);
        EXPECT_EQ(motion.nextStep(), std::nullopt);
        EXPECT_NEAR(*motion.pressedAt(), again, 1e-12);
        expectPose(motion.pose(again), from);  // eases in from wherever it is
        // Far beyond the cancelled steps: one that survived would have moved the phase on by now.
        motion.advance(5);
        EXPECT_EQ(motion.phase(), Phase::pressed);
        expectPose(motion.pose(5), pressedPose);
    }

    KavriBounceMotion removed;
    removed.setPressed(true, 0);
    removed.setPressed(false, 0.05);
    removed.advance(0.25);
    ASSERT_EQ(removed.phase(), Phase::stretched);
    // Removal drops the step to rest that was due at 0.34, so the phase stays where it was even at
    // 5, and the recorded press time is kept.
    removed.removed();
    removed.advance(5);
    EXPECT_EQ(removed.phase(), Phase::stretched);
    EXPECT_NEAR(*removed.pressedAt(), 0, 1e-12);
}

TEST(KavriBounceMotionTest, HoverLiftsOnlyAtRestAndNotWithReducedMotion) {
    KavriBounceMotion motion;
    motion.setHovering(true, 0);
    const KavriSpring hover{0.26, 0.55};
    expectPose(motion.pose(2 * hover.settlingDuration()), hoverPose);
    // The lift overshoots as well: -4 * 1.126 is about -4.51 before it settles at -4.
    EXPECT_NEAR(motion.pose(firstPeak(hover)).offsetY, -4 * (1 + hover.overshoot()), 1e-6);
    // The hover is still set here; the press wins over it and is fully drawn 0.1 seconds later.
    motion.setPressed(true, 1);
    expectPose(motion.pose(1.1), pressedPose);

    KavriBounceMotion reduced(KavriButtonMotion::standard(), true);
    reduced.setHovering(true, 0);
    // Under reduced motion the hover isn't even recorded, so there is nothing to draw.
    EXPECT_FALSE(reduced.hovering());
    expectPose(reduced.pose(1), KavriButtonVisual::identity());
    reduced.setPressed(true, 1);
    // Read at the very moment of the press: the dimmed pose applies at once, and no step is
    // planned for either press or release.
    expectPose(reduced.pose(1), {1, 1, 0, 0, 0.78});
    EXPECT_EQ(reduced.nextStep(), std::nullopt);
    reduced.setPressed(false, 1.5);
    expectPose(reduced.pose(1.5), KavriButtonVisual::identity());
    EXPECT_EQ(reduced.nextStep(), std::nullopt);
    EXPECT_EQ(reduced.phase(), Phase::rest);
}

// Reducing motion changes what is drawn, not the plan. The steps at 0.2 and 0.34 still run, so the
// phase ends at rest, while the pose is identity throughout; it isn't dimmed either, since the
// button was released at 0.05.
TEST(KavriBounceMotionTest, SequenceRunningWhenMotionIsReducedGoesOnUnseen) {
    KavriBounceMotion motion;
    motion.setPressed(true, 0);
    motion.setPressed(false, 0.05);
    motion.setReduceMotion(true, 0.1);
    expectPose(motion.pose(0.1), KavriButtonVisual::identity());
    motion.advance(0.3);
    EXPECT_EQ(motion.phase(), Phase::stretched);
    expectPose(motion.pose(0.3), KavriButtonVisual::identity());
    motion.advance(1);
    EXPECT_EQ(motion.phase(), Phase::rest);
}

TEST(KavriToggleTrackTest, FlipSlidesTheKnobAndWobblesItsShape) {
    KavriToggleTrack track;
    // appear places the knob without animating, which gives the flip a known start.
    track.appear(false);
    track.setOn(true, 0);
    const KavriSpring toggle{0.3, 0.7};
    const KavriSpring wobble{0.18, 0.45};
    EXPECT_EQ(KavriToggleTrack::travel, 18);
    // The slide is a spring of its own, apart from the knob's shape: 18 * 1.046 is about 18.83 at
    // its peak, then 18.
    EXPECT_NEAR(track.knobOffset(firstPeak(toggle)), 18 * (1 + toggle.overshoot()), 1e-6);
    EXPECT_NEAR(track.knobOffset(2 * toggle.settlingDuration()), 18, 1e-9);

    struct Row {
        double t;
        KavriThumbPhase phase;
        KavriThumbScale scale;
    };
    const double wobbleStart = 0.3;
    // The shape stretches within 0.06 seconds and holds until 0.24, squashes until 0.3, then
    // springs back to a circle. The wobble covers 0.16 across and 0.14 down, so it peaks at about
    // 1.033 by 0.971. Times ascend because the same track is advanced from row to row.
    const Row rows[] = {
        {0, KavriThumbPhase::stretched, {1, 1}},
        {0.06, KavriThumbPhase::stretched, {1.42, 0.92}},
        {0.2399, KavriThumbPhase::stretched, {1.42, 0.92}},
        {0.24, KavriThumbPhase::squashed, {1.42, 0.92}},
        {0.2999, KavriThumbPhase::squashed, {0.84, 1.14}},
        {wobbleStart, KavriThumbPhase::rest, {0.84, 1.14}},
        {wobbleStart + firstPeak(wobble), KavriThumbPhase::rest,
         {1 + 0.16 * wobble.overshoot(), 1 - 0.14 * wobble.overshoot()}},
        {wobbleStart + 2 * wobble.settlingDuration(), KavriThumbPhase::rest, {1, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.t);
        track.advance(row.t);
        EXPECT_EQ(track.knobOffset(row.t) >= 0, true);
        const auto scale = track.knobScale(row.t);
        EXPECT_NEAR(scale.x, row.scale.x, 2e-4);
        EXPECT_NEAR(scale.y, row.scale.y, 2e-4);
    }
    EXPECT_FALSE(track.busy(1));
}

TEST(KavriToggleTrackTest, SecondFlipCancelsTheFirstWobbleAndReversesFromWhereItIs) {
    KavriToggleTrack track;
    track.appear(false);
    track.setOn(true, 0);
    track.advance(0.1);
    const double where = track.knobOffset(0.1);
    // Makes sure that the knob has really travelled; at 0 the reversal below would show nothing
    // about its starting point.
    EXPECT_GT(where, 5);
    track.setOn(false, 0.1);
    EXPECT_NEAR(track.knobOffset(0.1), where, 1e-9);
    // Snapped back to a circle, then stretching again.
    EXPECT_EQ(track.knobScale(0.1), (KavriThumbScale{1, 1}));
    track.advance(0.16);
    EXPECT_NEAR(track.knobScale(0.16).x, 1.42, 1e-9);
    // The first flip's squash would have come at 0.24; the second's comes at 0.34.
    track.advance(0.3);
    EXPECT_NEAR(track.knobScale(0.3).x, 1.42, 1e-9);
    ASSERT_TRUE(track.nextStep());
    // The whole shape sequence is planned afresh from the second flip: 0.1 + 0.24 = 0.34.
    EXPECT_NEAR(*track.nextStep(), 0.34, 1e-9);
    track.advance(3);
    EXPECT_NEAR(track.knobOffset(3), 0, 1e-9);
}

TEST(KavriToggleTrackTest, FirstShownOnAndReducedMotion) {
    KavriToggleTrack shownOn;
    shownOn.appear(true);
    EXPECT_EQ(shownOn.knobOffset(0), 18);
    EXPECT_FALSE(shownOn.busy(0));

    // Without motion the knob doesn't slide: its offset stays 0 in both states, and its opacity
    // tells them apart, 0.45 for off and 1 for on.
    KavriToggleTrack reduced(KavriButtonMotion::standard(), true);
    reduced.appear(false);
    EXPECT_EQ(reduced.knobOffset(0), 0);
    EXPECT_EQ(reduced.knobOpacity(), 0.45);
    reduced.setOn(true, 1);
    EXPECT_EQ(reduced.knobOffset(1), 0);
    EXPECT_EQ(reduced.knobOpacity(), 1);
    EXPECT_EQ(reduced.knobScale(1), (KavriThumbScale{1, 1}));
    EXPECT_FALSE(reduced.busy(1));
    // Motion back on while the switch is on: the knob is at the trailing end at once.
    reduced.setReduceMotion(false, 2);
    EXPECT_EQ(reduced.knobOffset(2), 18);
    EXPECT_EQ(reduced.knobOpacity(), 1);
}

TEST(KavriPopInTest, ArrivesAfterItsDelayAndTheSettleWait) {
    const KavriSpring popIn{0.42, 0.45};
    struct Row {
        double delay;
        double arrival;
    };
    // Arrival is the delay plus 0.016 seconds, with a negative delay taken as 0: -1 arrives at
    // 0.016, 0.3 at 0.316.
    for (const auto& row : {Row{0, 0.016}, Row{-1, 0.016}, Row{0.3, 0.316}}) {
        SCOPED_TRACE(row.delay);
        KavriPopIn pop(row.delay);
        pop.appear(0);
        pop.advance(row.arrival - 1e-6);
        EXPECT_FALSE(pop.visible());
        EXPECT_EQ(pop.opacity(row.arrival - 1e-6), 0);
        EXPECT_EQ(pop.scale(row.arrival - 1e-6), 0.75);
        pop.advance(row.arrival);
        EXPECT_TRUE(pop.visible());
        EXPECT_TRUE(pop.shown());
        // Fade and scale start together but end apart: the fade takes 0.12 seconds, while the
        // scale follows the spring from 0.75 past 1, to 0.75 + 0.25 * 1.205 = 1.051, and settles
        // later.
        EXPECT_NEAR(pop.opacity(row.arrival + 0.12), 1, 1e-12);
        EXPECT_LT(pop.opacity(row.arrival + 0.06), 1);
        EXPECT_NEAR(pop.scale(row.arrival + firstPeak(popIn)), 0.75 + 0.25 * (1 + popIn.overshoot()), 1e-6);
        EXPECT_NEAR(pop.scale(row.arrival + firstPeak(popIn)), 1.05, 0.002);
        // Exact equality holds because an animation returns its target itself once its finish time
        // is reached.
        EXPECT_EQ(pop.scale(row.arrival + 2 * popIn.settlingDuration()), 1);
    }
}

TEST(KavriPopInTest, ReducedMotionOnlyFadesAndRemovalStillArrives) {
    KavriPopIn reduced(0, true);
    reduced.appear(0);
    EXPECT_EQ(reduced.scale(0), 1);
    reduced.advance(0.016);
    EXPECT_EQ(reduced.scale(0.05), 1);
    // The settle wait still applies under reduced motion: 0.016 + 0.12 = 0.136.
    EXPECT_NEAR(reduced.opacity(0.136), 1, 1e-12);

    KavriPopIn removed(0.3);
    removed.appear(0);
    // Removed at 0.1, before the arrival due at 0.316: it arrives on the spot instead of staying
    // hidden, so its fade ends at 0.1 + 0.12 = 0.22.
    removed.removed(0.1);
    EXPECT_TRUE(removed.visible());
    EXPECT_TRUE(removed.shown());
    EXPECT_EQ(removed.nextStep(), std::nullopt);
    EXPECT_NEAR(removed.opacity(0.22), 1, 1e-12);

    // Shown once per view: showing it again starts nothing.
    removed.appear(5);
    EXPECT_EQ(removed.nextStep(), std::nullopt);
    EXPECT_EQ(removed.scale(5), 1);
}

}  // namespace
}  // namespace kavri
