/*
 * Plays touch frames into a Trackpad through TouchScript and compares the controls it answers as
 * short texts. A pad keeps its state between run calls, so a test can check one stage of a contact
 * at a time, with times that carry on from the stage before. Waits such as a pending right click
 * or a held drag end through flush, while interrupt and cancel close what is open. Many tables
 * place values just inside and just outside a limit. With the default settings one point of finger
 * motion is 2.8 units of pointer motion, and one point of scrolling is 1.5.
 */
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
    // The drift of 3 points goes out as 3 * 2.8 = 8.4. Once the lift shows that this was a tap,
    // the same amount is taken back before the button, so the click lands where the pointer was at
    // first.
    EXPECT_EQ(out, (Strings{"move 8.4 0", "move -8.4 0", "button 0 down", "button 0 up"}));
}

TEST(Trackpad, ThePointerWaitsForTwoPointsThenSendsTheWholeOffset) {
    TouchScript script;
    // 1.5 points of path are below the two that start the pointer.
    EXPECT_TRUE(script.run({{0, {{1, 100, 100}}}, {0.1, {{1, 101.5, 100}}}}).empty());
    // 1.5 + 0.5 points of path: the whole offset since touch-down goes at once.
    EXPECT_EQ(script.run({{0.2, {{1, 101.5, 100.5}}}}), Strings{"move 4.2 1.4"});
    // From here on each frame sends only its own difference, 1 * 2.8.
    EXPECT_EQ(script.run({{0.3, {{1, 102.5, 100.5}}}}), Strings{"move 2.8 0"});
}

TEST(Trackpad, AnUnusableSensitivityFallsBackToTheDefaultGain) {
    for (double sensitivity : {std::nan(""), infinity, -infinity}) {
        TouchScript script;
        script.pad.sensitivity = sensitivity;
        auto out = script.run({{0, {{1, 0, 0}}}, {0.3, {{1, 10, 0}}}, {0.4, {{1, 11, 0}}}});
        // The gain is 2.8 in all three cases, and the second move shows that later frames are not
        // affected either.
        EXPECT_EQ(out, (Strings{"move 28 0", "move 2.8 0"}));
    }
}

TEST(Trackpad, DoubleTapDragging) {
    TouchScript script;
    script.pad.tapDragging = true;
    auto tap = script.run({{0, {{1, 50, 50}}}, {0.1, {}}});
    // The first tap clicks at once; tap dragging does not delay it.
    EXPECT_EQ(tap, (Strings{"button 0 down", "button 0 up"}));
    // Within 0.26 s: armed; lifting unmoved is a second click.
    EXPECT_EQ(script.run({{0.3, {{2, 50, 50}}}, {0.35, {}}}), (Strings{"button 0 down", "button 0 up"}));

    TouchScript drag;
    drag.pad.tapDragging = true;
    drag.run({{0, {{1, 50, 50}}}, {0.1, {}}});
    // The second touch lands 0.2 s after the lift, which arms a drag, but 2 points are not enough
    // to start it.
    EXPECT_EQ(drag.run({{0.3, {{2, 50, 50}}}, {0.32, {{2, 52, 50}}}}), Strings{});
    // At 4 points the button goes down before the motion, so the drag picks up what lies under the
    // pointer. Only this frame's 2 points are sent, 2 * 2.8, not the whole offset.
    EXPECT_EQ(drag.run({{0.34, {{2, 54, 50}}}}), (Strings{"button 0 down", "move 5.6 0"}));
    EXPECT_EQ(drag.run({{0.5, {{2, 55, 50}}}, {0.6, {}}}), (Strings{"move 2.8 0", "button 0 up"}));

    TouchScript late;
    late.pad.tapDragging = true;
    late.run({{0, {{1, 50, 50}}}, {0.1, {}}});
    // The touch comes 0.27 s after the lift, just too late to arm, so it moves the pointer without
    // a button: 4 * 2.8.
    EXPECT_EQ(late.run({{0.37, {{2, 50, 50}}}, {0.38, {{2, 54, 50}}}}), Strings{"move 11.2 0"});
}

TEST(Trackpad, TwoFingerTapIsARightClickOrWaitsForSmartZoom) {
    const std::vector<Frame> tap = {{0, {{1, 100, 100}, {2, 140, 100}}}, {0.1, {}}};
    TouchScript plain;
    // With gestures off there is no second tap to wait for, so the right click goes out at once.
    EXPECT_EQ(plain.run(tap), (Strings{"button 1 down", "button 1 up"}));

    TouchScript waiting;
    waiting.pad.gestures = true;
    EXPECT_TRUE(waiting.run(tap).empty());
    EXPECT_TRUE(waiting.pad.waitingForSecondTap());
    // The tap lifted at 0.1, so the wait runs to 0.4. The flush at 0.39 must send nothing, and the
    // one at 0.4 sends the click.
    EXPECT_DOUBLE_EQ(*waiting.pad.nextFlushDelay(0.1), 0.3);
    EXPECT_TRUE(waiting.take(waiting.pad.flush(0.39)).empty());
    EXPECT_EQ(waiting.take(waiting.pad.flush(0.4)), (Strings{"button 1 down", "button 1 up"}));
    // Nothing is left to wait for, so no further flush is asked for.
    EXPECT_EQ(waiting.pad.nextFlushDelay(0.4), std::nullopt);

    TouchScript zoom;
    zoom.pad.gestures = true;
    zoom.run(tap);
    // The second two-finger tap replaces both right clicks with a single smart zoom.
    EXPECT_EQ(zoom.run({{0.3, {{3, 100, 100}, {4, 140, 100}}}, {0.35, {}}}), Strings{"gesture 2 0 0"});
    EXPECT_FALSE(zoom.pad.waitingForSecondTap());

    TouchScript click;
    click.pad.gestures = true;
    click.run(tap);
    // A tap with one finger cannot complete the zoom. The waiting right click is sent first, so
    // the clicks keep the order in which they were made.
    EXPECT_EQ(click.run({{0.2, {{5, 60, 60}}}, {0.25, {}}}),
              (Strings{"button 1 down", "button 1 up", "button 0 down", "button 0 up"}));
}

TEST(Trackpad, ARecontactDragContinuesOrEnds) {
    // Starts a drag by holding still for 0.3 s and then moving 5 points, 5 * 2.8 = 14. The lift
    // sends nothing, so the script is returned with the button down and each mode can go on from
    // the same state.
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
    // The button is held for 0.6 s after the lift at 0.5, which puts the release at 1.1.
    EXPECT_DOUBLE_EQ(*recontact.pad.nextFlushDelay(0.5), 0.6);
    // A new finger inside the wait takes up the drag without pressing the button again.
    EXPECT_EQ(recontact.run({{0.8, {{2, 60, 50}}}, {0.9, {{2, 61, 50}}}}), Strings{"move 2.8 0"});
    // Lifted again after moving: it waits once more; a quick touch ends it.
    recontact.run({{1.2, {}}});
    EXPECT_EQ(recontact.run({{1.3, {{3, 70, 50}}}, {1.4, {}}}), Strings{"button 0 up"});
    EXPECT_TRUE(recontact.buttonsDown().empty());

    auto expired = dragging(Trackpad::DragReleaseMode::recontact);
    // Without a new touch the button stays down up to the deadline and is released exactly at it.
    EXPECT_TRUE(expired.take(expired.pad.flush(1.09)).empty());
    EXPECT_EQ(expired.take(expired.pad.flush(1.1)), Strings{"button 0 up"});

    auto locked = dragging(Trackpad::DragReleaseMode::locked);
    // A locked drag has no deadline, and even a flush at 100 leaves the button down.
    EXPECT_EQ(locked.pad.nextFlushDelay(0.5), std::nullopt);
    EXPECT_TRUE(locked.take(locked.pad.flush(100)).empty());
    EXPECT_EQ(locked.buttonsDown(), std::vector<std::uint16_t>{0});
    // A touch that lifts without moving unlocks the drag. It sends the release alone and no click
    // of its own.
    EXPECT_EQ(locked.run({{5, {{4, 50, 50}}}, {5.1, {}}}), Strings{"button 0 up"});

    auto otherCount = dragging(Trackpad::DragReleaseMode::locked);
    // Two fingers cannot carry on a one-finger drag, so the button is released as soon as they
    // land, before any lift.
    EXPECT_EQ(otherCount.run({{2, {{5, 50, 50}, {6, 90, 50}}}}), Strings{"button 0 up"});
}

TEST(Trackpad, ThreeFingerTapIsControlCommandD) {
    TouchScript script;
    auto out = script.run({{0, {{1, 10, 10}, {2, 50, 10}, {3, 90, 10}}}, {0.2, {}}});
    // Keys are released in the reverse order, so both modifiers are down for the whole press of
    // key 2.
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
    // The centroid moves 2 points a frame. The first 4 points start nothing and are not sent
    // later; at 6 points the button goes down, and that frame and the next each send their own 2 *
    // 2.8.
    EXPECT_EQ(out, (Strings{"button 0 down", "move 5.6 0", "move 5.6 0"}));
    script.run({{0.2, {}}});
    EXPECT_TRUE(script.buttonsDown().empty());
}

TEST(Trackpad, FourFingerSwipeSendsOneChord) {
    TouchScript script;
    std::vector<Frame> frames;
    // The fingers travel 80 points in all. The chord goes out once they have passed 50, and the
    // frames after that send nothing more.
    for (int i = 0; i <= 8; ++i) {
        double x = 10.0 * i;
        frames.push_back({0.02 * i, {{1, 10 + x, 10}, {2, 50 + x, 10}, {3, 90 + x, 10}, {4, 130 + x, 10}}});
    }
    EXPECT_EQ(script.run(frames), (Strings{"key 59 down", "key 123 down", "key 123 up", "key 59 up"}));
}

// The fingers of `base`, each moved by (dx, dy).
std::vector<Finger> shifted(const std::vector<Finger>& base, double dx, double dy) {
    // Works on a copy with the same identifiers, so the pad sees the same fingers moving on.
    std::vector<Finger> fingers = base;
    for (auto& finger : fingers) {
        finger.x += dx;
        finger.y += dy;
    }
    return fingers;
}

// `base` moved in six even frames of 20 ms by (dx, dy) in all.
std::vector<Frame> swipe(const std::vector<Finger>& base, double dx, double dy) {
    std::vector<Frame> frames;
    // Multiplying before dividing makes the last frame land on exactly (dx, dy), which the rows
    // for exactly 50 points rely on.
    for (int i = 0; i <= 6; ++i) frames.push_back({0.02 * i, shifted(base, dx * i / 6, dy * i / 6)});
    return frames;
}

// Control is down before the arrow and up after it, so the arrow never arrives without its
// modifier.
Strings controlArrow(int arrow) {
    const std::string key = "key " + std::to_string(arrow);
    return {"key 59 down", key + " down", key + " up", "key 59 up"};
}

TEST(Trackpad, SwipesOfThreeFingersInSpacesModeAndOfFourFingersSwitchSpaces) {
    const std::vector<Finger> three = {{1, 100, 100}, {2, 140, 100}, {3, 180, 100}};
    const std::vector<Finger> four = {{1, 100, 100}, {2, 140, 100}, {3, 180, 100}, {4, 220, 100}};
    struct Row {
        const char* name;
        const std::vector<Finger>* fingers;
        double dx, dy;
        Strings out;
    };
    // The longer axis picks the direction, and it must be more than 50 points. Sideways the arrow
    // is opposite to the fingers: moving right presses 123, the left arrow. Up and down press the
    // arrow of the same direction.
    const Row rows[] = {
        {"three right", &three, 60, 10, controlArrow(123)},
        {"three left", &three, -60, 10, controlArrow(124)},
        {"three up", &three, 10, -60, controlArrow(126)},
        {"three down", &three, 10, 60, controlArrow(125)},
        {"three by exactly 50", &three, 50, 0, {}},
        {"three by 51 up", &three, 0, -51, controlArrow(126)},
        {"three diagonally: a tie goes vertical", &three, 60, 60, controlArrow(125)},
        {"four right", &four, 60, 10, controlArrow(123)},
        {"four left", &four, -60, 10, controlArrow(124)},
        {"four up", &four, 10, -60, controlArrow(126)},
        {"four down", &four, 10, 60, controlArrow(125)},
        {"four by exactly 50", &four, 0, 50, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TouchScript script;
        // Set for the rows with four fingers too, which must swipe in the same way.
        script.pad.threeFingerMode = Trackpad::ThreeFingerMode::spaces;
        EXPECT_EQ(script.run(swipe(*row.fingers, row.dx, row.dy)), row.out);
        // One chord per contact: going on or coming back sends nothing more.
        if (!row.out.empty()) {
            EXPECT_TRUE(
                script.run({{0.2, shifted(*row.fingers, 2 * row.dx, 2 * row.dy)}, {0.3, shifted(*row.fingers, 0, 0)}})
                    .empty());
        }
        // A contact that moved this far is no tap, and no button went down.
        EXPECT_TRUE(script.run({{0.32, {}}}).empty());
        EXPECT_TRUE(script.buttonsDown().empty());
    }
}

TEST(Trackpad, AfterThreeFingersInSpacesModeTheFingersLeftMoveNothing) {
    TouchScript script;
    script.pad.threeFingerMode = Trackpad::ThreeFingerMode::spaces;
    script.run({{0, {{1, 100, 100}, {2, 140, 100}, {3, 180, 100}}}});
    // Two of the fingers go on by (10, 30) and then one by (15, 10), enough for a scroll or a
    // pointer move in a contact of their own. They are what is left of a three-finger contact, so
    // nothing is sent.
    EXPECT_TRUE(script.run({{0.02, {{1, 100, 100}, {2, 140, 100}}}, {0.04, {{1, 110, 130}, {2, 150, 130}}},
                            {0.06, {{1, 115, 140}}}, {0.08, {{1, 130, 150}}}})
                    .empty());
}

TEST(Trackpad, FourFingersSpreadingOutPressFullScreenOnce) {
    struct Row {
        const char* name;
        double radius;  // mean radius reached, from 40
        double shift;   // centroid motion to the right meanwhile
        Strings out;
    };
    // The spread must be more than 45 points of mean radius. In the last row the third step has a
    // spread of 45 and a shift of 45.75, both too small; the fourth passes both limits in the same
    // frame, and the swipe wins.
    const Row rows[] = {
        {"spread by 60", 100, 0, {"key 103 down", "key 103 up"}},
        {"spread by 46", 86, 0, {"key 103 down", "key 103 up"}},
        {"spread by exactly 45", 85, 0, {}},
        {"spread by 60 while moving 61: a swipe", 100, 61, controlArrow(123)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TouchScript script;
        script.pad.systemActions = true;
        std::vector<Frame> frames;
        for (int i = 0; i <= 4; ++i) {
            const double r = 40 + (row.radius - 40) * i / 4;
            const double x = 200 + row.shift * i / 4;
            frames.push_back({0.02 * i, {{1, x - r, 200}, {2, x + r, 200}, {3, x, 200 - r}, {4, x, 200 + r}}});
        }
        EXPECT_EQ(script.run(frames), row.out);
        if (!row.out.empty()) {
            // Fingers that spread much further in the same contact do not press the key again.
            EXPECT_TRUE(script.run({{0.2, {{1, 100, 200}, {2, 400, 200}, {3, 250, 20}, {4, 250, 380}}}}).empty());
        }
        EXPECT_TRUE(script.run({{0.3, {}}}).empty());
    }
}

TEST(Trackpad, AThreeFingerTapIsQuickerThanAThirdOfASecondAndMovesUnderSevenPoints) {
    struct Row {
        const char* name;
        Trackpad::ThreeFingerMode mode;
        double moved;
        double liftedAt;
        bool tap;
    };
    // The time limit excludes 0.3 s itself, and the motion limit excludes 7 points itself. In drag
    // mode motion past 4 points starts a drag, so the rows near 7 points use spaces mode.
    const Row rows[] = {
        {"still, lifted at 0.29 s", Trackpad::ThreeFingerMode::drag, 0, 0.29, true},
        {"still, lifted at 0.3 s", Trackpad::ThreeFingerMode::drag, 0, 0.3, false},
        {"moved 4 points", Trackpad::ThreeFingerMode::drag, 4, 0.1, true},
        {"moved 6.9 points without dragging", Trackpad::ThreeFingerMode::spaces, 6.9, 0.1, true},
        {"moved 7 points without dragging", Trackpad::ThreeFingerMode::spaces, 7, 0.1, false},
    };
    const Strings tap = {"key 59 down", "key 55 down", "key 2 down", "key 2 up", "key 55 up", "key 59 up"};
    const std::vector<Finger> three = {{1, 100, 100}, {2, 140, 100}, {3, 180, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TouchScript script;
        script.pad.threeFingerMode = row.mode;
        // Nothing may go out while the fingers are down; the chord waits for the lift, when it is
        // known to be a tap.
        EXPECT_TRUE(script.run({{0, three}, {0.05, shifted(three, row.moved, 0)}}).empty());
        EXPECT_EQ(script.run({{row.liftedAt, {}}}), row.tap ? tap : Strings{});
    }
    // Four fingers are no three-finger tap.
    TouchScript four;
    EXPECT_TRUE(four.run({{0, {{1, 100, 100}, {2, 140, 100}, {3, 180, 100}, {4, 220, 100}}}, {0.1, {}}}).empty());
}

TEST(Trackpad, ATapIsShorterThanTheTapWindowAndOpensNoScroll) {
    TouchScript late;
    // 0.28 s is too long for a tap, while 0.27 s below still clicks.
    EXPECT_TRUE(late.run({{0, {{1, 100, 100}}}, {0.28, {}}}).empty());
    TouchScript early;
    EXPECT_EQ(early.run({{0, {{1, 100, 100}}}, {0.27, {}}}), (Strings{"button 0 down", "button 0 up"}));
    // Two fingers that scrolled 5 points and lifted at once: the scroll ends, no right click.
    TouchScript scrolled;
    EXPECT_EQ(scrolled.run({{0, {{1, 100, 100}, {2, 140, 100}}},
                            {0.02, {{1, 100, 102.5}, {2, 140, 102.5}}},
                            {0.04, {{1, 100, 105}, {2, 140, 105}}},
                            {0.1, {}}}),
              (Strings{"scroll 0 7.5 1", "scroll 0 0 4"}));
}

TEST(Trackpad, AThirdFingerJoiningInSpacesModeMovesTheSwipeOrigin) {
    TouchScript script;
    script.pad.threeFingerMode = Trackpad::ThreeFingerMode::spaces;
    // Two fingers centred at x 120, then a third far right: the centroid jumps to x 180, which
    // is no swipe; only motion from there counts.
    EXPECT_TRUE(script.run({{0, {{1, 100, 100}, {2, 140, 100}}},
                            {0.02, {{1, 100, 100}, {2, 140, 100}, {3, 300, 100}}},
                            {0.04, {{1, 101, 100}, {2, 141, 100}, {3, 301, 100}}}})
                    .empty());
    // The centroid is now at (152 + 192 + 352) / 3 = 232, 52 points from the 180 where the third
    // finger joined and so just over the 50 needed.
    EXPECT_EQ(script.run({{0.1, {{1, 152, 100}, {2, 192, 100}, {3, 352, 100}}}}), controlArrow(123));
}

TEST(Trackpad, APinchOrTurnTakingOverAScrollCancelsItFirst) {
    struct Row {
        const char* name;
        std::vector<Finger> takeover;  // the frame after the scroll, centroid unmoved at (120, 106)
        Strings out;
        Strings lift;
    };
    const double turn = 0.3;  // radians: an arc of 6 points at 40 apart
    // The scroll is cancelled with 8, not ended, before the new gesture begins, so the two are
    // never open together. The pinch goes from 40 to 50 apart, 50 / 40 - 1 = 0.25. The turn of 0.3
    // radians is 17.19 degrees, and turning towards larger angles counts as negative.
    const Row rows[] = {
        {"pinch", {{1, 95, 106}, {2, 145, 106}}, {"scroll 0 0 8", "gesture 0 0 1", "gesture 0 0.25 2"},
         {"gesture 0 0 4"}},
        {"turn",
         {{1, 120 - 20 * std::cos(turn), 106 - 20 * std::sin(turn)}, {2, 120 + 20 * std::cos(turn), 106 + 20 * std::sin(turn)}},
         {"scroll 0 0 8", "gesture 1 0 1", "gesture 1 -17.19 2"},
         {"gesture 1 0 4"}},
        {"neither: the scroll goes on", {{1, 100, 109}, {2, 140, 109}}, {"scroll 0 4.5 2"}, {"scroll 0 0 4"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TouchScript script;
        // Both kinds of gesture need this setting; without it the two fingers could only scroll.
        script.pad.gestures = true;
        // Two fingers 40 apart sliding down 3 points a frame: the scroll opens at 6 points.
        EXPECT_EQ(script.run({{0, {{1, 100, 100}, {2, 140, 100}}},
                              {0.02, {{1, 100, 103}, {2, 140, 103}}},
                              {0.04, {{1, 100, 106}, {2, 140, 106}}}}),
                  Strings{"scroll 0 9 1"});
        EXPECT_EQ(script.run({{0.06, row.takeover}}), row.out);
        // Only what took over is ended here, as the cancelled scroll is already closed.
        EXPECT_EQ(script.run({{0.2, {}}}), row.lift);
    }
}

TEST(Trackpad, FourFingerPinchOpensTheLauncherOnlyWithSystemActions) {
    // Runs the same pinch with system actions on and off, then keeps the fingers moving in the
    // same contact.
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
        // The centroid goes from 200 to 280, which would be far enough for a swipe if the pinch
        // had not used up this contact.
        EXPECT_TRUE(script.run(more).empty());
        return out;
    };
    EXPECT_EQ(pinch(true), Strings{"action 0"});
    EXPECT_TRUE(pinch(false).empty());
}

TEST(Trackpad, TheRightEdgeSwipeOpensNotificationsWithoutScrolling) {
    TouchScript script;
    script.pad.systemActions = true;
    // The pad needs the width to know where the right edge is. The fingers land 15 and 10 points
    // from it.
    script.pad.surfaceWidth = 400;
    std::vector<Frame> frames;
    for (int i = 0; i <= 9; ++i) {
        double x = -5.0 * i;
        frames.push_back({0.02 * i, {{1, 385 + x, 100 + 0.5 * i}, {2, 390 + x, 160 + 0.5 * i}}});
    }
    // They travel 45 points to the left with 4.5 points of drift. No scroll may open on the way,
    // not even before the swipe is recognised.
    EXPECT_EQ(script.run(frames), Strings{"action 1"});
    EXPECT_TRUE(script.run({{0.3, {}}}).empty());
}

TEST(Trackpad, PagesModeSwipesAndScrollsWithTheBufferedOffset) {
    TouchScript pages;
    pages.pad.twoFingerMode = Trackpad::TwoFingerMode::pages;
    std::vector<Frame> right;
    for (int i = 0; i <= 5; ++i) right.push_back({0.02 * i, {{1, 100 + 10.0 * i, 100}, {2, 100 + 10.0 * i, 160}}});
    // One swipe to the right presses key 33 under Command a single time, although the fingers go
    // on moving in every frame.
    EXPECT_EQ(pages.run(right), (Strings{"key 55 down", "key 33 down", "key 33 up", "key 55 up"}));

    TouchScript vertical;
    vertical.pad.twoFingerMode = Trackpad::TwoFingerMode::pages;
    std::vector<Frame> down;
    for (int i = 0; i <= 4; ++i) down.push_back({0.02 * i, {{1, 100, 100 + 3.0 * i}, {2, 140, 100 + 3.0 * i}}});
    auto out = vertical.run(down);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "scroll 0 9 1");  // 6 points since the pair began, times the gain 1.5
    EXPECT_EQ(out[1], "scroll 0 4.5 2");
    // Once the motion has turned out to be vertical it is an ordinary scroll, with an ordinary end
    // at the lift.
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
    // Each change is the ratio to the spread before it, less one: 60 / 40 gives 0.5, then 80 / 60
    // gives 0.333. Multiplying the factors back together must give the whole ratio of 140 / 40 =
    // 3.5, so no part of the spread is lost at the start. In a gesture x is the amount and y the
    // phase.
    double scale = 1;
    for (const auto& control : script.controls) {
        if (control.kind == Control::Kind::gesture && control.y == 2) scale *= 1 + control.x;
    }
    EXPECT_NEAR(scale, 140.0 / 40.0, 1e-9);
    EXPECT_EQ(script.run({{0.2, {}}}), Strings{"gesture 0 0 4"});

    TouchScript huge;
    huge.pad.gestures = true;
    huge.run({{0, {{1, 100, 100}, {2, 100.5, 100}}}, {0.02, {{1, 100, 100}, {2, 100.6, 100}}}});
    // The fingers go from less than a point to two million points apart. The amount sent must stay
    // within 8192 even so.
    auto far = huge.run({{0.04, {{1, -1e6, 100}, {2, 1e6, 100}}}});
    for (const auto& control : huge.controls) EXPECT_LE(control.x, 8192);
    EXPECT_FALSE(far.empty());
}

TEST(Trackpad, TheMagnificationCurveIsClampedAndSpreadsBelowOnePointCountAsOne) {
    struct Case {
        double sensitivity;
        double amount;
    };
    // The spread grows from 40 to 60, a ratio of 1.5, and the amount is 1.5 to the power of the
    // sensitivity, less one. 2 gives 1.25. 0.1 is raised to 0.5, the square root, and 5 is lowered
    // to 3, giving 3.375 - 1. A value that is not a number counts as 1.
    const Case cases[] = {{0.1, std::sqrt(1.5) - 1}, {1, 0.5}, {2, 1.25}, {5, 2.375}, {std::nan(""), 0.5}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.sensitivity);
        TouchScript script;
        script.pad.gestures = true;
        script.pad.magnificationSensitivity = row.sensitivity;
        auto out = script.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.02, {{1, 90, 100}, {2, 150, 100}}}});
        // The beginning and one change, so index 1 below is the amount.
        ASSERT_EQ(script.controls.size(), 2u);
        EXPECT_NEAR(script.controls[1].x, row.amount, 1e-12);
    }
    TouchScript tiny;
    tiny.pad.gestures = true;
    // Counting the true start of 0.5 points would give 20 / 0.5 - 1 = 39.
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
    // Three texts for the pinch, then three for the first frame of the turn.
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[0], "gesture 0 0 1");
    EXPECT_EQ(out[3], "gesture 1 0 1");  // the turn joins the pinch
    EXPECT_EQ(out[4], "gesture 0 0 2");  // no spread change in that frame
    EXPECT_EQ(out[5], "gesture 1 -20 2");
    // Both gestures are open at the lift, and each gets an end of its own.
    EXPECT_EQ(script.run({{0.2, {}}}), (Strings{"gesture 0 0 4", "gesture 1 0 4"}));
}

TEST(Trackpad, TheEdgeSwipeNeedsFortyPointsWithLittleDrift) {
    struct Case {
        double left;
        double drift;
        bool fires;
    };
    // One pair brackets the 40 points to the left and the other the allowed drift, which 11.9
    // keeps to and 12.5 breaks.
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
        // Only the action is counted, because a pair that does not fire may send other controls,
        // such as a scroll.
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
    // The first 15 degrees send nothing: at 20 points from the middle that is an arc of only 5.2
    // points. The second frame opens the gesture with both steps together, and the third sends its
    // own 15.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "gesture 1 0 1");
    EXPECT_EQ(out[1], "gesture 1 -30 2");  // the whole turn since the pair began: towards larger angles
    EXPECT_EQ(out[2], "gesture 1 -15 2");
    EXPECT_EQ(script.run({{0.1, {}}}), Strings{"gesture 1 0 4"});
}

TEST(Trackpad, APendingRightClickGoesAheadOfRealMotionOnly) {
    // Leaves a right click waiting, with its two-finger tap lifted at 0.1. The touches below come
    // 0.05 s later, while the wait is still running.
    auto pending = [] {
        TouchScript script;
        script.pad.gestures = true;
        script.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.1, {}}});
        return script;
    };
    auto small = pending();
    // 3 points move the pointer, but this may still turn into a tap, so the right click keeps
    // waiting.
    EXPECT_EQ(small.run({{0.15, {{3, 50, 50}}}, {0.17, {{3, 53, 50}}}}), Strings{"move 8.4 0"});
    auto large = pending();
    // 8 points are clearly motion. The right click goes first, so it lands where the pointer was
    // and not 22.4 units further on.
    EXPECT_EQ(large.run({{0.15, {{3, 50, 50}}}, {0.17, {{3, 58, 50}}}}),
              (Strings{"button 1 down", "button 1 up", "move 22.4 0"}));
}

TEST(Trackpad, BadTouchesAbandonEverything) {
    TouchScript script;
    script.pad.gestures = true;
    script.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.02, {{1, 80, 100}, {2, 160, 100}}}});
    // Makes sure a pinch is open, or there would be nothing to cancel in the next step.
    ASSERT_EQ(script.controls.front().kind, Control::Kind::gesture);
    // Two fingers with the same identifier make the frame unusable. The open gesture is cancelled
    // first, and releaseAll follows.
    EXPECT_EQ(script.run({{0.04, {{1, 80, 100}, {1, 160, 100}}}}), (Strings{"gesture 0 0 8", "releaseAll"}));
    // The gesture is already closed, so a coordinate that is not a number brings releaseAll alone.
    EXPECT_EQ(script.run({{0.06, {{1, std::nan(""), 100}}}}), Strings{"releaseAll"});
}

TEST(Trackpad, AnEndingTouchCloseToItsLastPlaceIsPlainLift) {
    TouchScript ending;
    ending.run({{0, {{1, 100, 100}}}, {0.05, {{1, 100.5, 100}}}});
    // A copy in the same state, so both ways of lifting can be compared directly.
    TouchScript plain = ending;
    // The second argument holds the fingers that are lifting, at their final places. This one is
    // 2.5 points from where it was last seen, too close to count as motion.
    EXPECT_EQ(ending.take(ending.pad.update({}, {{1, 103, 100}}, 0.1)), plain.take(plain.pad.update({}, 0.1)));

    // Far from it: one frame at the final position first.
    TouchScript moved;
    moved.run({{0, {{1, 100, 100}}}, {0.05, {{1, 100.5, 100}}}});
    // 20 points from the touch-down times 2.8. After so much motion the lift is no tap, so no
    // click follows.
    EXPECT_EQ(moved.take(moved.pad.update({}, {{1, 120, 100}}, 0.1)), (Strings{"move 56 0"}));
}

TEST(Trackpad, InterruptAndCancelCloseWhatIsOpen) {
    TouchScript script;
    std::vector<Frame> scroll;
    for (int i = 0; i <= 4; ++i) scroll.push_back({0.02 * i, {{1, 100, 100 + 3.0 * i}, {2, 140, 100 + 3.0 * i}}});
    script.run(scroll);
    // An interrupted scroll gets a normal end, and the empty frame below must not end it again.
    EXPECT_EQ(script.take(script.pad.interrupt()), Strings{"scroll 0 0 4"});
    EXPECT_TRUE(script.take(script.pad.update({}, 1)).empty());

    TouchScript dragging;
    dragging.run({{0, {{1, 10, 10}, {2, 50, 10}, {3, 90, 10}}}, {0.02, {{1, 20, 10}, {2, 60, 10}, {3, 100, 10}}}});
    // The drag holds button 0, which has to come up on cancelling. With false the release is all
    // that is sent.
    EXPECT_EQ(dragging.take(dragging.pad.cancel(false)), Strings{"button 0 up"});
    EXPECT_TRUE(dragging.buttonsDown().empty());

    TouchScript waiting;
    waiting.pad.gestures = true;
    waiting.run({{0, {{1, 100, 100}, {2, 140, 100}}}, {0.1, {}}});
    // A waiting right click is sent at once, not lost, because no second tap can complete the zoom
    // any more.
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
    // Texts must match in case; an unknown one gives no value instead of a default mode.
    EXPECT_EQ(twoFingerModeFromString("Pages"), std::nullopt);
    EXPECT_EQ(dragReleaseModeFromString(""), std::nullopt);
}

TEST(PointerAcceleration, Factor) {
    EXPECT_DOUBLE_EQ(PointerAcceleration::factor(0, 0.01), 0.45);
    // The factor is 0.45 + 1.55 * (1 - e^(-speed / 1000)), between 0.45 at rest and nearly 2 when
    // fast. 10 points in 0.01 s are 1000 a second, hence e^(-1).
    EXPECT_NEAR(PointerAcceleration::factor(10, 0.01), (1 - std::exp(-1.0)) * 1.55 + 0.45, 1e-12);
    // Intervals are raised to at least 1/240 s, so 1 point counts as 240 a second and not 10000.
    EXPECT_NEAR(PointerAcceleration::factor(1, 0.0001), (1 - std::exp(-0.24)) * 1.55 + 0.45, 1e-12);
    // Long intervals count as 0.05 s, so a pause before a move does not make it look slow.
    EXPECT_NEAR(PointerAcceleration::factor(50, 1), PointerAcceleration::factor(50, 0.05), 1e-12);
    // A negative distance, or a value that is not finite, leaves the motion unscaled.
    EXPECT_EQ(PointerAcceleration::factor(-1, 0.01), 1);
    EXPECT_EQ(PointerAcceleration::factor(std::nan(""), 0.01), 1);
    EXPECT_EQ(PointerAcceleration::factor(1, infinity), 1);
    // The scroll gain is kept between 0.5 and 6, and 1.5 replaces a value that is not a number.
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(std::nan("")), 1.5);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(0.1), 0.5);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(9), 6);
    EXPECT_DOUBLE_EQ(Trackpad::scrollGain(2), 2);
}

}  // namespace
}  // namespace kavri::testing
