/*
 * Pins the motion tokens and the pure arithmetic on them: the pose for a button's state, the
 * label's counter-scale, the time a squash still has to hold, and the scale of a switch's knob.
 * Each result depends on its arguments and the tokens alone, without a clock. The timed sequences
 * build on these numbers, so a changed token shows up here first as a plain value.
 */
#include "KavriMac/application/style/kavri_button_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

TEST(KavriButtonMotionTest, DefaultTokensAreTheStandardOnes) {
    const KavriButtonMotion made;
    EXPECT_EQ(made, KavriButtonMotion::standard());
    EXPECT_EQ(made.pressAnchor, KavriButtonAnchor::bottom);
    KavriButtonMotion changed;
    changed.toggleWobble.dampingFraction = 0.5;
    EXPECT_NE(changed, KavriButtonMotion::standard());
    // Back to the standard set first, so that the anchor is the single difference and the
    // comparison has to notice it by itself.
    changed = KavriButtonMotion::standard();
    changed.pressAnchor = KavriButtonAnchor::center;
    EXPECT_NE(changed, KavriButtonMotion::standard());
}

TEST(KavriButtonMotionTest, AnchorTextsAreExact) {
    EXPECT_EQ(toString(KavriButtonAnchor::bottom), "bottom");
    EXPECT_EQ(toString(KavriButtonAnchor::center), "center");
    EXPECT_EQ(kavriButtonAnchorFromString("bottom"), KavriButtonAnchor::bottom);
    EXPECT_EQ(kavriButtonAnchorFromString("center"), KavriButtonAnchor::center);
    // Parsing is exact: another case, another spelling, an empty text or a trailing space gives no
    // anchor instead of a default one.
    for (const char* text : {"Bottom", "centre", "", "center "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kavriButtonAnchorFromString(text), std::nullopt);
    }
}

// Reduced motion is decided first, then pressed, then hovered. With reduced motion a press only
// dims to 0.78 and hovering changes nothing; otherwise a pressed button ignores the hover.
TEST(KavriButtonMotionTest, VisualPicksTheFirstMatchingRow) {
    const auto motion = KavriButtonMotion::standard();
    struct Row {
        bool reduceMotion, pressed, hovered;
        KavriButtonVisual expected;
    };
    const KavriButtonVisual pressed{1.12, 0.88, 10, -1.2, 1};
    const KavriButtonVisual hovered{1.045, 1.045, -4, 0, 1};
    const Row rows[] = {
        {true, true, true, {1, 1, 0, 0, 0.78}},  {true, true, false, {1, 1, 0, 0, 0.78}},
        {true, false, true, {1, 1, 0, 0, 1}},    {true, false, false, {1, 1, 0, 0, 1}},
        {false, true, true, pressed},            {false, true, false, pressed},
        {false, false, true, hovered},           {false, false, false, KavriButtonVisual::identity()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.reduceMotion << row.pressed << row.hovered);
        // The argument order differs from the table's: reduceMotion comes last in the call but
        // first in the row.
        EXPECT_EQ(motion.visual(row.pressed, row.hovered, row.reduceMotion), row.expected);
    }
    EXPECT_EQ(motion.releaseVisual(), (KavriButtonVisual{0.9, 1.12, -6, 1, 1}));
}

// The label is scaled so that, inside the squashed body, both axes end at the geometric mean of
// the body's scales: sqrt(1.12 * 0.88) = 0.992774, hence 0.992774 / 1.12 = 0.886405 across and
// 0.992774 / 0.88 = 1.128152 down.
TEST(KavriButtonMotionTest, LabelKeepsItsProportionsInsideTheBody) {
    const KavriButtonVisual pressed{1.12, 0.88, 10, -1.2, 1};
    EXPECT_NEAR(pressed.labelScaleX(), 0.886405, 5e-7);
    EXPECT_NEAR(pressed.labelScaleY(), 1.128152, 5e-7);
    EXPECT_NEAR(pressed.scaleX * pressed.labelScaleX(), 0.992774, 5e-7);
    EXPECT_NEAR(pressed.scaleY * pressed.labelScaleY(), 0.992774, 5e-7);
    // A zero or negative scale on either axis gives a label scale of 1. The pair -1, -1 shows that
    // the product alone can't decide this: it is positive, yet dividing by -1 would mirror the
    // label.
    for (const auto& flat : {KavriButtonVisual{0, 1, 0, 0, 1}, KavriButtonVisual{1, 0, 0, 0, 1},
                             KavriButtonVisual{-1, -1, 0, 0, 1}, KavriButtonVisual{1.2, -0.5, 0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << flat.scaleX << "x" << flat.scaleY);
        EXPECT_EQ(flat.labelScaleX(), 1);
        EXPECT_EQ(flat.labelScaleY(), 1);
    }
}

// The argument is the time since the press, and the result is what is left of 0.2 seconds, never
// below 0. A NaN must also end as 0, or it would spread into the time of the next step.
TEST(KavriButtonMotionTest, SquashHoldCountsFromThePress) {
    const auto motion = KavriButtonMotion::standard();
    EXPECT_NEAR(motion.squashHold(0.05), 0.15, 1e-12);
    EXPECT_NEAR(motion.squashHold(0), 0.2, 1e-12);
    EXPECT_EQ(motion.squashHold(0.2), 0);
    EXPECT_EQ(motion.squashHold(0.5), 0);
    EXPECT_EQ(motion.squashHold(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(KavriButtonMotionTest, ThumbScalesByPhase) {
    const auto motion = KavriButtonMotion::standard();
    EXPECT_EQ(motion.thumbScale(KavriThumbPhase::rest), (KavriThumbScale{1, 1}));
    EXPECT_EQ(motion.thumbScale(KavriThumbPhase::stretched), (KavriThumbScale{1.42, 0.92}));
    EXPECT_EQ(motion.thumbScale(KavriThumbPhase::squashed), (KavriThumbScale{0.84, 1.14}));
}

}  // namespace
}  // namespace kavri
