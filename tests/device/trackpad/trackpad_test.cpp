#include "tests/device/trackpad/trackpad_script.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>

namespace kavri::testing {
namespace {

using Strings = std::vector<std::string>;
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(Trackpad, AQuickTapUndoesItsDriftThenClicks) {
    TouchScript script;
    auto out = script.run({{0, {{1, 100, 100}}}, {0.05, {{1, 101, 100}}}, {0.1, {{1, 103, 100}}}, {0.15, {}}});
    EXPECT_EQ(out, (Strings{"move 8.4 0", "move -8.4 0", "button 0 down", "button 0 up"}));
}

TEST(Trackpad, ThePointerWaitsForTwoPointsThenSendsTheWholeOffset) {
    TouchScript script;
    EXPECT_TRUE(script.run({{0, {{1, 100, 100}}}, {0.1, {{1, 101.5, 100}}}}).empty());
    // 1.5 + 0.5 points of path: the whole offset since touch-down goes at once.
    EXPECT_EQ(script.run({{0.2, {{1, 101.5, 100.5}}}}), Strings{"move 4.2 1.4"});
    EXPECT_EQ(script.run({{0.3, {{1, 102.5, 100.5}}}}), Strings{"move 2.8 0"});
}

TEST(Trackpad, AnUnusableSensitivityFallsBackToTheDefaultGain) {
    for (double sensitivity : {std::nan(""), infinity, -infinity}) {
        TouchScript script;
        script.pad.sensitivity = sensitivity;
        auto out = script.run({{0, {{1, 0, 0}}}, {0.3, {{1, 10, 0}}}, {0.4, {{1, 11, 0}}}});
        EXPECT_EQ(out, (Strings{"move 28 0", "move 2.8 0"}));
    }
}

TEST(Trackpad, DoubleTapDragging) {
    TouchScript script;
    script.pad.tapDragging = true;
    auto tap = script.run({{0, {{1, 50, 50}}}, {0.1, {}}});
    EXPECT_EQ(tap, (Strings{"button 0 down", "button 0 up"}));
    // Within 0.26 s: armed; lifting unmoved is a second click.
    EXPECT_EQ(script.run({{0.3, {{2, 50, 50}}}, {0.35, {}}}), (Strings{"button 0 down", "button 0 up"}));

    TouchScript drag;
    drag.pad.tapDragging = true;
    drag.run({{0, {{1, 50, 50}}}, {0.1, {}}});
    EXPECT_EQ(drag.run({{0.3, {{2, 50, 50}}}, {0.32, {{2, 52, 50}}}}), Strings{});
    EXPECT_EQ(drag.run({{0.34, {{2, 54, 50}}}}), (Strings{"button 0 down", "move 5.6 0"}));
    EXPECT_EQ(drag.run({{0.5, {{2, 55, 50}}}, {0.6, {}}}), (Strings{"move 2.8 0", "button 0 up"}));

    TouchScript late;
    late.pad.tapDragging = true;
    late.run({{0, {{1, 50, 50}}}, {0.1, {}}});
    EXPECT_EQ(late.run({{0.37, {{2, 50, 50}}}, {0.38, {{2, 54, 50}}}}), Strings{"move 11.2 0"});
}

TEST(Trackpad, TwoFingerTapIsARightClickOrWaitsForSmartZoom) {
    const std::vector<Frame> tap = {{0, {{1, 100, 100}, {2, 140, 100}}}, {0.1, {}}};
    TouchScript plain;
    EXPECT_EQ(plain.run(tap), (Strings{"button 1 down", "button 1 up"}));

    TouchScript waiting;
    waiting.pad.gestures = true;
    EXPECT_TRUE(waiting.run(tap).empty());
    EXPECT_TRUE(waiting.pad.waitingForSecondTap());
    EXPECT_DOUBLE_EQ(*waiting.pad.nextFlushDelay(0.1), 0.3);
    EXPECT_TRUE(waiting.take(waiting.pad.flush(0.39)).empty());
    EXPECT_EQ(waiting.take(waiting.pad.flush(0.4)), (Strings{"button 1 down", "button 1 up"}));
    EXPECT_EQ(waiting.pad.nextFlushDelay(0.4), std::nullopt);

    TouchScript zoom;
    zoom.pad.gestures = true;
    zoom.run(tap);
    EXPECT_EQ(zoom.run({{0.3, {{3, 100, 100}, {4, 140, 100}}}, {0.35, {}}}), Strings{"gesture 2 0 0"});
    EXPECT_FALSE(zoom.pad.waitingForSecondTap());

    TouchScript click;
    click.pad.gestures = true;
    click.run(tap);
    EXPECT_EQ(click.run({{0.2, {{5, 60, 60}}}, {0.25, {}}}),
              (Strings{"button 1 down", "button 1 up", "button 0 down", "button 0 up"}));
}

TEST(Trackpad, ARecontactDragContinuesOrEnds) {
    auto dragging = [](Trackpad::DragReleaseMode mode) {
        TouchScript script;
        script.pad.tapDragging = true;
        script.pad.dragReleaseMode = mode;
        script.run({{0, {{1, 50, 50}}}});
        script.pad.hold(0.3);
        EXPECT_EQ(script.run({{0.35, {{1, 55, 50}}}}), (Strings{"button 0 down", "move 14 0"}));
        EXPECT_TRUE(script.run({{0.5, {}}}).empty());
        return script;
    };
    auto recontact = dragging(Trackpad::DragReleaseMode::recontact);
    EXPECT_DOUBLE_EQ(*recontact.pad.nextFlushDelay(0.5), 0.6);
    EXPECT_EQ(recontact.run({{0.8, {{2, 60, 50}}}, {0.9, {{2, 61, 50}}}}), Strings{"move 2.8 0"});
    // Lifted again after moving: it waits once more; a quick touch ends it.
    recontact.run({{1.2, {}}});
    EXPECT_EQ(recontact.run({{1.3, {{3, 70, 50}}}, {1.4, {}}}), Strings{"button 0 up"});
    EXPECT_TRUE(recontact.buttonsDown().empty());

    auto expired = dragging(Trackpad::DragReleaseMode::recontact);
    EXPECT_TRUE(expired.take(expired.pad.flush(1.09)).empty());
    EXPECT_EQ(expired.take(expired.pad.flush(1.1)), Strings{"button 0 up"});

    auto locked = dragging(Trackpad::DragReleaseMode::locked);
    EXPECT_EQ(locked.pad.nextFlushDelay(0.5), std::nullopt);
    EXPECT_TRUE(locked.take(locked.pad.flush(100)).empty());
    EXPECT_EQ(locked.buttonsDown(), std::vector<std::uint16_t>{0});
    EXPECT_EQ(locked.run({{5, {{4, 50, 50}}}, {5.1, {}}}), Strings{"button 0 up"});

    auto otherCount = dragging(Trackpad::DragReleaseMode::locked);
    EXPECT_EQ(otherCount.run({{2, {{5, 50, 50}, {6, 90, 50}}}}), Strings{"button 0 up"});
}

TEST(Trackpad, ThreeFingerTapIsControlCommandD) {
    TouchScript script;
    auto out = script.run({{0, {{1, 10, 10}, {2, 50, 10}, {3, 90, 10}}}, {0.2, {}}});
    EXPECT_EQ(out, (Strings{"key 59 down", "key 55 down", "key 2 down", "key 2 up", "key 55 up", "key 59 up"}));
}

TEST(Trackpad, ThreeFingersDragTheButton) {
    TouchScript script;
    std::vector<Frame> frames;
    for (int i = 0; i <= 4; ++i) {
        double x = 2.0 * i;
        frames.push_back({0.02 * i, {{1, 10 + x, 10}, {2, 50 + x, 10}, {3, 90 + x, 10}}});
    }
    auto out = script.run(frames);
    EXPECT_EQ(out, (Strings{"button 0 down", "move 5.6 0", "move 5.6 0"}));
    script.run({{0.2, {}}});
    EXPECT_TRUE(script.buttonsDown().empty());
}

TEST(Trackpad, FourFingerSwipeSendsOneChord) {
    TouchScript script;
    std::vector<Frame> frames;
    for (int i = 0; i <= 8; ++i) {
        double x = 10.0 * i;
        frames.push_back({0.02 * i, {{1, 10 + x, 10}, {2, 50 + x, 10}, {3, 90 + x, 10}, {4, 130 + x, 10}}});
    }
    EXPECT_EQ(script.run(frames), (Strings{"key 59 down", "key 123 down", "key 123 up", "key 59 up"}));
}

TEST(Trackpad, FourFingerPinchOpensTheLauncherOnlyWithSystemActions) {
    auto pinch = [](bool systemActions) {
        TouchScript script;
        script.pad.systemActions = systemActions;
        std::vector<Frame> frames;
        for (int i = 0; i <= 5; ++i) {
            double r = 100 - 9.0 * i;  // mean radius 100 down to 55
            frames.push_back({0.02 * i, {{1, 200 - r, 200}, {2, 200 + r, 200}, {3, 200, 200 - r}, {4, 200, 200 + r}}});
        }
        auto out = script.run(frames);
        // Counted as navigation either way: later motion sends nothing.
        std::vector<Frame> more = {{0.2, {{1, 260, 200}, {2, 300, 200}, {3, 280, 180}, {4, 280, 220}}}};
        EXPECT_TRUE(script.run(more).empty());
        return out;
    };
    EXPECT_EQ(pinch(true), Strings{"action 0"});
    EXPECT_TRUE(pinch(false).empty());
}

TEST(Trackpad, TheRightEdgeSwipeOpensNotificationsWithoutScrolling) {
    TouchScript script;
    script.pad.systemActions = true;
    script.pad.surfaceWidth = 400;
    std::vector<Frame> frames;
    for (int i = 0; i <= 9; ++i) {
        double x = -5.0 * i;
        frames.push_back({0.02 * i, {{1, 385 + x, 100 + 0.5 * i}, {2, 390 + x, 160 + 0.5 * i}}});
    }
    EXPECT_EQ(script.run(frames), Strings{"action 1"});
    EXPECT_TRUE(script.run({{0.3, {}}}).empty());
}

TEST(Trackpad, PagesModeSwipesAndScrollsWithTheBufferedOffset) {
    TouchScript pages;
    pages.pad.twoFingerMode = Trackpad::TwoFingerMode::pages;
    std::vector<Frame> right;
    for (int i = 0; i <= 5; ++i) right.push_back({0.02 * i, {{1, 100 + 10.0 * i, 100}, {2, 100 + 10.0 * i, 160}}});
    EXPECT_EQ(pages.run(right), (Strings{"key 55 down", "key 33 down", "key 33 up", "key 55 up"}));

    TouchScript vertical;
    vertical.pad.twoFingerMode = Trackpad::TwoFingerMode::pages;
    std::vector<Frame> down;
    for (int i = 0; i <= 4; ++i) down.push_back({0.02 * i, {{1, 100, 100 + 3.0 * i}, {2, 140, 100 + 3.0 * i}}});
    auto out = vertical.run(down);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "scroll 0 9 1");  // 6 points since the pair began, times the gain 1.5
    EXPECT_EQ(out[1], "scroll 0 4.5 2");
    EXPECT_EQ(vertical.run({{0.2, {}}}), Strings{"scroll 0 0 4"});
}

TEST(Trackpad, PinchMagnifiesUpToTheSpreadRatio) {
    TouchScript script;
    script.pad.gestures = true;
    std::vector<Frame> frames;
    for (int i = 0; i <= 5; ++i) frames.push_back({0.02 * i, {{1, 100 - 10.0 * i, 100}, {2, 140 + 10.0 * i, 100}}});
    auto out = script.run(frames);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "gesture 0 0 1");
    double scale = 1;
    for (const auto& control : script.controls) {
        if (control.kind == Control::Kind::gesture && control.y == 2) scale *= 1 + control.x;
    }
    EXPECT_NEAR(scale, 140.0 / 40.0, 1e-9);
    EXPECT_EQ(script.run({{0.2, {}}}), Strings{"gesture 0 0 4"});

    TouchScript huge;
    huge.pad.gestures = true;
    huge.run({{0, {{1, 100, 100}, {2, 100.5, 100}}}, {0.02, {{1, 100, 100}, {2, 100.6, 100}}}});
    auto far = huge.run({{0.04, {{1, -1e6, 100}, {2, 1e6, 100}}}});
    for (const auto& control : huge.controls) EXPECT_LE(control.x, 8192);
    EXPECT_FALSE(far.empty());
}

TEST(Trackpad, TheMagnificationCurveIsClampedAndSpreadsBelowOnePointCountAsOne) {
    struct Case {
        double sensitivity;
        double amount;
    };
    const Case cases[] = {{0.1, std::sqrt(1.5) - 1}, {1, 0.5}, {2, 1.25}, {5, 2.375}, {std::nan(""), 0.5}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.sensitivity);
        TouchScript script;
        script.pad.gestures = true;
        script.pad.magnificationSensitivity = row.sensitivity;
        auto out = script.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.02, {{1, 90, 100}, {2, 150, 100}}}});
        ASSERT_EQ(script.controls.size(), 2u);
        EXPECT_NEAR(script.controls[1].x, row.amount, 1e-12);
    }
    TouchScript tiny;
    tiny.pad.gestures = true;
    tiny.run({{0, {{1, 100, 100}, {2, 100.5, 100}}}, {0.02, {{1, 90.25, 100}, {2, 110.25, 100}}}});
    ASSERT_EQ(tiny.controls.size(), 2u);
    EXPECT_NEAR(tiny.controls[1].x, 19, 1e-12);  // from 1 point, not 0.5, to 20
}

TEST(Trackpad, PinchAndTurnTogetherCombine) {
    TouchScript script;
    script.pad.gestures = true;
    std::vector<Frame> frames;
    // Spread from 40 to 80 first, then turn by 20 degrees a frame at 80 apart.
    for (int i = 0; i <= 2; ++i) frames.push_back({0.02 * i, {{1, 100 - 10.0 * i, 100}, {2, 140 + 10.0 * i, 100}}});
    for (int i = 1; i <= 2; ++i) {
        double a = i * 20.0 * std::numbers::pi / 180;
        frames.push_back({0.04 + 0.02 * i, {{1, 120 - 40 * std::cos(a), 100 - 40 * std::sin(a)},
                                            {2, 120 + 40 * std::cos(a), 100 + 40 * std::sin(a)}}});
    }
    auto out = script.run(frames);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[0], "gesture 0 0 1");
    EXPECT_EQ(out[3], "gesture 1 0 1");  // the turn joins the pinch
    EXPECT_EQ(out[4], "gesture 0 0 2");  // no spread change in that frame
    EXPECT_EQ(out[5], "gesture 1 -20 2");
    EXPECT_EQ(script.run({{0.2, {}}}), (Strings{"gesture 0 0 4", "gesture 1 0 4"}));
}

TEST(Trackpad, TheEdgeSwipeNeedsFortyPointsWithLittleDrift) {
    struct Case {
        double left;
        double drift;
        bool fires;
    };
    const Case cases[] = {{41, 0, true}, {39, 0, false}, {41, 11.9, true}, {41, 12.5, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.left);
        SCOPED_TRACE(row.drift);
        TouchScript script;
        script.pad.systemActions = true;
        script.pad.surfaceWidth = 400;
        std::vector<Frame> frames;
        for (int i = 0; i <= 10; ++i) {
            double dx = -row.left * i / 10;
            double dy = row.drift * i / 10;
            frames.push_back({0.01 * i, {{1, 385 + dx, 100 + dy}, {2, 390 + dx, 160 + dy}}});
        }
        auto out = script.run(frames);
        EXPECT_EQ(std::count(out.begin(), out.end(), "action 1"), row.fires ? 1 : 0);
    }
}

TEST(Trackpad, TurningTwoFingersRotatesInDegrees) {
    TouchScript script;
    script.pad.gestures = true;
    // Two fingers 40 points apart turn about their middle by 15 degrees a frame.
    std::vector<Frame> frames;
    for (int i = 0; i <= 3; ++i) {
        double a = i * 15.0 * std::numbers::pi / 180;
        double dx = 20 * std::cos(a);
        double dy = 20 * std::sin(a);
        frames.push_back({0.02 * i, {{1, 120 - dx, 100 - dy}, {2, 120 + dx, 100 + dy}}});
    }
    auto out = script.run(frames);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "gesture 1 0 1");
    EXPECT_EQ(out[1], "gesture 1 -30 2");  // the whole turn since the pair began: towards larger angles
    EXPECT_EQ(out[2], "gesture 1 -15 2");
    EXPECT_EQ(script.run({{0.1, {}}}), Strings{"gesture 1 0 4"});
}

TEST(Trackpad, APendingRightClickGoesAheadOfRealMotionOnly) {
    auto pending = [] {
        TouchScript script;
        script.pad.gestures = true;
        script.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.1, {}}});
        return script;
    };
    auto small = pending();
    EXPECT_EQ(small.run({{0.15, {{3, 50, 50}}}, {0.17, {{3, 53, 50}}}}), Strings{"move 8.4 0"});
    auto large = pending();
    EXPECT_EQ(large.run({{0.15, {{3, 50, 50}}}, {0.17, {{3, 58, 50}}}}),
              (Strings{"button 1 down", "button 1 up", "move 22.4 0"}));
}

TEST(Trackpad, BadTouchesAbandonEverything) {
    TouchScript script;
    script.pad.gestures = true;
    script.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.02, {{1, 80, 100}, {2, 160, 100}}}});
    ASSERT_EQ(script.controls.front().kind, Control::Kind::gesture);
    EXPECT_EQ(script.run({{0.04, {{1, 80, 100}, {1, 160, 100}}}}), (Strings{"gesture 0 0 8", "releaseAll"}));
    EXPECT_EQ(script.run({{0.06, {{1, std::nan(""), 100}}}}), Strings{"releaseAll"});
}

TEST(Trackpad, AnEndingTouchCloseToItsLastPlaceIsPlainLift) {
    TouchScript ending;
    ending.run({{0, {{1, 100, 100}}}, {0.05, {{1, 100.5, 100}}}});
    TouchScript plain = ending;
    EXPECT_EQ(ending.take(ending.pad.update({}, {{1, 103, 100}}, 0.1)), plain.take(plain.pad.update({}, 0.1)));

    // Far from it: one frame at the final position first.
    TouchScript moved;
    moved.run({{0, {{1, 100, 100}}}, {0.05, {{1, 100.5, 100}}}});
    EXPECT_EQ(moved.take(moved.pad.update({}, {{1, 120, 100}}, 0.1)), (Strings{"move 56 0"}));
}

TEST(Trackpad, InterruptAndCancelCloseWhatIsOpen) {
    TouchScript script;
    std::vector<Frame> scroll;
    for (int i = 0; i <= 4; ++i) scroll.push_back({0.02 * i, {{1, 100, 100 + 3.0 * i}, {2, 140, 100 + 3.0 * i}}});
    script.run(scroll);
    EXPECT_EQ(script.take(script.pad.interrupt()), Strings{"scroll 0 0 4"});
    EXPECT_TRUE(script.take(script.pad.update({}, 1)).empty());

    TouchScript dragging;
    dragging.run({{0, {{1, 10, 10}, {2, 50, 10}, {3, 90, 10}}}, {0.02, {{1, 20, 10}, {2, 60, 10}, {3, 100, 10}}}});
    EXPECT_EQ(dragging.take(dragging.pad.cancel(false)), Strings{"button 0 up"});
    EXPECT_TRUE(dragging.buttonsDown().empty());

    TouchScript waiting;
    waiting.pad.gestures = true;
    waiting.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.1, {}}});
    EXPECT_EQ(waiting.take(waiting.pad.interrupt()), (Strings{"button 1 down", "button 1 up"}));
}

TEST(Trackpad, ModeTexts) {
    EXPECT_EQ(toString(Trackpad::TwoFingerMode::scrollAndZoom), "scrollAndZoom");
    EXPECT_EQ(toString(Trackpad::TwoFingerMode::pages), "pages");
    EXPECT_EQ(toString(Trackpad::ThreeFingerMode::drag), "drag");
    EXPECT_EQ(toString(Trackpad::ThreeFingerMode::spaces), "spaces");
    EXPECT_EQ(toString(Trackpad::DragReleaseMode::immediate), "immediate");
    EXPECT_EQ(toString(Trackpad::DragReleaseMode::recontact), "recontact");
    EXPECT_EQ(toString(Trackpad::DragReleaseMode::locked), "locked");
    EXPECT_EQ(twoFingerModeFromString("pages"), Trackpad::TwoFingerMode::pages);
    EXPECT_EQ(threeFingerModeFromString("spaces"), Trackpad::ThreeFingerMode::spaces);
    EXPECT_EQ(dragReleaseModeFromString("locked"), Trackpad::DragReleaseMode::locked);
    EXPECT_EQ(twoFingerModeFromString("Pages"), std::nullopt);
    EXPECT_EQ(dragReleaseModeFromString(""), std::nullopt);
}

TEST(PointerAcceleration, Factor) {
    EXPECT_DOUBLE_EQ(PointerAcceleration::factor(0, 0.01), 0.45);
    EXPECT_NEAR(PointerAcceleration::factor(10, 0.01), (1 - std::exp(-1.0)) * 1.55 + 0.45, 1e-12);
    EXPECT_NEAR(PointerAcceleration::factor(1, 0.0001), (1 - std::exp(-0.24)) * 1.55 + 0.45, 1e-12);
    EXPECT_NEAR(PointerAcceleration::factor(50, 1), PointerAcceleration::factor(50, 0.05), 1e-12);
    EXPECT_EQ(PointerAcceleration::factor(-1, 0.01), 1);
    EXPECT_EQ(PointerAcceleration::factor(std::nan(""), 0.01), 1);
    EXPECT_EQ(PointerAcceleration::factor(1, infinity), 1);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(std::nan("")), 1.5);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(0.1), 0.5);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(9), 6);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(2), 2);
}

}  // namespace
}  // namespace kavri::testing
