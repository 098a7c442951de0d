/*
 * Checks how button, move and scroll controls become mouse events, and what the sink keeps between
 * them: the pointer position, held buttons, click counts and scroll remainders. Tests place the
 * system pointer, step the queue's clock and read the posted events, since click counting and the
 * trust in a recent move both depend on elapsed time. Further tests cover missing permission,
 * invalid messages, refused events and the tap at which each kind of event is posted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sink_fixture.hpp"

namespace kavri::testing {
namespace {

using PointerTest = SinkTest;

// Presses 0.1 s and 3 points apart continue the series, so press i has count i + 1 until the
// hundredth. The remaining five stay at 100.
TEST_F(PointerTest, ClicksCloseInTimeAndPlaceCountUpToOneHundred) {
    setPointer({100, 100});
    std::vector<std::int64_t> counts;
    for (int i = 0; i < 105; ++i) {
        // Every other press lands 3 points away: still the same click.
        setPointer({i % 2 == 0 ? 100.0 : 103.0, 100});
        sink->apply(button(0, true));
        sink->apply(button(0, false));
        queue.advance(0.1);
    }
    for (const auto& event : posted()) {
        if (event.type() == EventType::leftMouseDown) counts.push_back(event.integerValueField(EventField::mouseEventClickState));
    }
    ASSERT_EQ(counts.size(), 105u);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 3);
    EXPECT_EQ(counts[99], 100);
    EXPECT_EQ(counts[104], 100);
}

// The release repeats the count of its press. Flags are set explicitly to 0, unlike those of typed
// text, which are left unset.
TEST_F(PointerTest, ReleaseCarriesThePressCountAndButton) {
    setPointer({10, 20});
    sink->apply(button(1, true));
    sink->apply(button(1, false));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), EventType::rightMouseDown);
    EXPECT_EQ(events[1].type(), EventType::rightMouseUp);
    for (const auto& event : events) {
        EXPECT_EQ(event.mouseButton(), MouseButton::right);
        EXPECT_EQ(event.location(), (Point{10, 20}));
        EXPECT_EQ(event.integerValueField(EventField::mouseEventClickState), 1);
        EXPECT_NE(event.source(), nullptr);
        EXPECT_EQ(event.explicitFlags(), 0u);
    }
}

// The far row moves by 4 and 3 points, a distance of 5, which is already too far, although 3
// points still continue a click. Waiting 0.6 s is too long even at the same place.
TEST_F(PointerTest, ClicksTooLateOrTooFarStartAgain) {
    struct Row {
        const char* name;
        double wait;
        Point second;
    };
    for (const Row& row : {Row{"late", 0.6, {100, 100}}, Row{"far", 0.1, {104, 103}}}) {
        SCOPED_TRACE(row.name);
        SetUp();
        setPointer({100, 100});
        sink->apply(button(0, true));
        sink->apply(button(0, false));
        queue.advance(row.wait);
        setPointer(row.second);
        sink->apply(button(0, true));
        EXPECT_EQ(posted().back().integerValueField(EventField::mouseEventClickState), 1);
        TearDown();
    }
}

// The second press comes at once and at the place of the release, so only the drag in between can
// explain that its count is 1.
TEST_F(PointerTest, DragOfFivePointsResetsTheCount) {
    setPointer({100, 100});
    sink->apply(button(0, true));
    sink->apply(move(5, 0));
    sink->apply(button(0, false));
    sink->apply(button(0, true));

    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].type(), EventType::leftMouseDragged);
    EXPECT_EQ(events[1].location(), (Point{105, 100}));
    EXPECT_EQ(events[2].location(), (Point{105, 100}));
    EXPECT_EQ(events[3].integerValueField(EventField::mouseEventClickState), 1);
}

// A release without a press and a press of a button already down are ignored and not observed. The
// valid press is cleared away first, so only the ignored controls are left to judge.
TEST_F(PointerTest, RepeatedPressAndStrayReleasePostNothing) {
    sink->apply(button(0, false));
    sink->apply(button(0, true));
    clearPosted();
    sink->apply(button(0, true));
    sink->apply(button(1, false));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(observed.empty());
}

// With both buttons held the drag belongs to the left one. Click counts are kept for each button:
// the drag carries the left button's 1 while both are down, and the right button's 2 once the left
// is released.
TEST_F(PointerTest, DragTypesFollowTheHeldButtons) {
    setPointer({500, 500});
    sink->apply(button(1, true));
    sink->apply(move(1, 1));
    auto rightDrag = posted().back();
    EXPECT_EQ(rightDrag.type(), EventType::rightMouseDragged);
    EXPECT_EQ(rightDrag.mouseButton(), MouseButton::right);

    queue.advance(0.01);
    sink->apply(button(1, false));
    queue.advance(0.1);
    sink->apply(button(1, true));  // the right button's second click
    sink->apply(button(0, true));
    sink->apply(move(1, 1));
    auto bothDrag = posted().back();
    EXPECT_EQ(bothDrag.type(), EventType::leftMouseDragged);
    EXPECT_EQ(bothDrag.mouseButton(), MouseButton::left);
    EXPECT_EQ(bothDrag.integerValueField(EventField::mouseEventClickState), 1);

    sink->apply(button(0, false));
    sink->apply(move(1, 1));
    auto rightAgain = posted().back();
    EXPECT_EQ(rightAgain.type(), EventType::rightMouseDragged);
    EXPECT_EQ(rightAgain.integerValueField(EventField::mouseEventClickState), 2);
}

// The target (1955.9, -20.7) is pulled back to (1919, 0), but the deltas keep the requested
// distance, cut toward zero to 55 and -30 and not shortened to the 19 points really moved.
TEST_F(PointerTest, MoveCarriesTheRequestedDeltaAndStaysOnTheScreens) {
    setPointer({1900, 10});
    sink->apply(move(55.9, -30.7));
    auto event = posted().back();
    EXPECT_EQ(event.type(), EventType::mouseMoved);
    EXPECT_FALSE(event.hasIntegerValueField(EventField::mouseEventClickState));
    EXPECT_EQ(event.location(), (Point{1919, 0}));
    EXPECT_EQ(event.integerValueField(EventField::mouseEventDeltaX), 55);
    EXPECT_EQ(event.integerValueField(EventField::mouseEventDeltaY), -30);
    EXPECT_EQ(sink->cursorPosition(), (Point{1919, 0}));
}

// The limit is just under 1920 and 1080, not a whole point less, because x = 1920 already belongs
// to the second display.
TEST_F(PointerTest, ConfinedMoveStopsJustInsideTheDisplay) {
    SimulatedDisplays::shared().setDisplays({{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1280, 800}}}}, 1);
    sink->setConfinedDisplay(1);
    setPointer({1900, 1000});
    sink->apply(move(500, 500));
    const Point at = posted().back().location();
    EXPECT_LT(at.x, 1920);
    EXPECT_GT(at.x, 1919.99);
    EXPECT_LT(at.y, 1080);
    EXPECT_GT(at.y, 1079.99);
}

// A system pointer on another display is no use as a position here, so the centre stands in: 1920
// + 1280 / 2 = 2560 and 800 / 2 = 400.
TEST_F(PointerTest, ConfinedCursorIsTheSystemPointerInsideElseTheCentre) {
    SimulatedDisplays::shared().setDisplays({{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1280, 800}}}}, 1);
    sink->setConfinedDisplay(2);
    setPointer({2000, 100});
    EXPECT_EQ(sink->cursorPosition(), (Point{2000, 100}));
    setPointer({100, 100});
    EXPECT_EQ(sink->cursorPosition(), (Point{2560, 400}));
}

// After a move the sink goes by its own position for a short time: still at 50 ms, no longer at
// 100 ms. Otherwise a stale system position would undo the move.
TEST_F(PointerTest, RecentMoveWinsOverTheSystemPointer) {
    setPointer({100, 100});
    sink->apply(move(10, 0));
    setPointer({700, 700});  // the system has not caught up
    queue.advance(0.05);
    EXPECT_EQ(sink->cursorPosition(), (Point{110, 100}));
    queue.advance(0.05);
    EXPECT_EQ(sink->cursorPosition(), (Point{700, 700}));
}

// The reader still answers 33, but while the button is down the sink adds 3 to its own position
// and keeps 36.
TEST_F(PointerTest, CursorReaderOverridesTheSystemPointer) {
    sink = makeSink([] {}, [] { return Point{33, 44}; });
    setPointer({1, 1});
    EXPECT_EQ(sink->cursorPosition(), (Point{33, 44}));
    sink->apply(button(0, true));
    sink->apply(move(3, 0));
    EXPECT_EQ(sink->cursorPosition(), (Point{36, 44}));  // a held button keeps the position set
}

// The vertical amounts add up as 0.4, 0.8 and 1.2, so the third event posts 1 and leaves 0.2. With
// that carried over, 0.9 would make 1.1 and post 1; because phase 1 clears it, the result is 0.
// Wheel 1 is vertical and wheel 2 horizontal.
TEST_F(PointerTest, ScrollFractionsAccumulateAndANewGestureClearsThem) {
    setPointer({50, 60});
    for (int i = 0; i < 3; ++i) sink->apply(scroll(0, 0.4, 2));
    sink->apply(scroll(0.7, 0.9, 1));  // begins a new gesture: no carried 0.2
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].wheel(1), 0);
    EXPECT_EQ(events[1].wheel(1), 0);
    EXPECT_EQ(events[2].wheel(1), 1);
    EXPECT_EQ(events[3].wheel(1), 0);
    EXPECT_EQ(events[3].wheel(2), 0);
    for (const auto& event : events) {
        EXPECT_EQ(event.type(), EventType::scrollWheel);
        EXPECT_EQ(event.scrollUnit(), ScrollUnit::pixel);
        EXPECT_EQ(event.wheelCount(), 2u);
        EXPECT_EQ(event.location(), (Point{50, 60}));
        EXPECT_EQ(event.integerValueField(EventField::scrollWheelEventIsContinuous), 1);
        EXPECT_EQ(event.integerValueField(EventField::scrollWheelEventMomentumPhase), 0);
    }
    EXPECT_EQ(events[3].integerValueField(EventField::scrollWheelEventScrollPhase), 1);
}

// The remainder is signed: 0.7 - 0.4 leaves 0.3, and 0.3 - 2.5 = -2.2 gives -2, since the whole
// part is cut toward zero.
TEST_F(PointerTest, ScrollRemainderCarriesASignChange) {
    InputSink::ScrollPixels pixels;
    EXPECT_EQ(pixels.take(0.7, 0), (std::pair<std::int32_t, std::int32_t>{0, 0}));
    EXPECT_EQ(pixels.take(-0.4, 0), (std::pair<std::int32_t, std::int32_t>{0, 0}));
    EXPECT_NEAR(pixels.x, 0.3, 1e-12);
    EXPECT_EQ(pixels.take(-2.5, 3.25).first, -2);
}

// Scrolling and momentum write to separate phase fields, and the one not in use is 0. Either
// counts as holding from its phase 1 until it ends, which is phase 4 for the scroll and 3 for the
// momentum.
TEST_F(PointerTest, ScrollAndMomentumPhasesDriveHolding) {
    sink->apply(scroll(0, 3, 1));
    EXPECT_TRUE(sink->isHolding());
    sink->apply(scroll(0, 0, 4));
    EXPECT_FALSE(sink->isHolding());

    sink->apply(scroll(0, 5, 1, true));
    auto momentum = posted().back();
    EXPECT_EQ(momentum.integerValueField(EventField::scrollWheelEventScrollPhase), 0);
    EXPECT_EQ(momentum.integerValueField(EventField::scrollWheelEventMomentumPhase), 1);
    EXPECT_TRUE(sink->isHolding());
    sink->apply(scroll(0, 0, 3, true));
    EXPECT_FALSE(sink->isHolding());
}

// The button goes down while permission is still there, so that releaseAll has something to let
// go. It must work without permission, or the button would stay held.
TEST_F(PointerTest, WithoutPermissionOnlyReleaseAllIsApplied) {
    sink->apply(button(0, true));
    clearPosted();
    permitted = false;
    for (const Control& control : {move(1, 1), button(1, true), key(0, true), text("a"), pen(0.5, 0.5, 1)}) {
        SCOPED_TRACE(std::string(toString(control.kind)));
        // A plain EXPECT_THROW would not compare the message, so the exception is caught by hand
        // and the failure is added if nothing was thrown.
        try {
            sink->apply(control);
            ADD_FAILURE() << "applied without permission";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Mac accessibility permission required");
        }
    }
    EXPECT_TRUE(posted().empty());
    EXPECT_FALSE(sink->isPermitted());
    sink->apply(releaseAllMessage());
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].type(), EventType::leftMouseUp);
    EXPECT_TRUE(observed.empty());
}

// A message is checked before it changes anything: the refused press leaves no button held and the
// refused gesture is not left open.
TEST_F(PointerTest, InvalidMessagesChangeNothing) {
    try {
        sink->apply(button(2, true));
        ADD_FAILURE() << "accepted button 2";
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "Invalid mouse button");
    }
    EXPECT_THROW(sink->apply(move(std::numeric_limits<double>::infinity(), 0)), KavriError);
    EXPECT_THROW(sink->apply(gesture(3, 1, 1)), KavriError);
    EXPECT_TRUE(posted().empty());
    EXPECT_FALSE(sink->isHolding());
}

// Even when no event can be made, the sink records the button and the scroll as begun and reports
// both controls, so later releases still match.
TEST_F(PointerTest, RefusedEventsStillChangeState) {
    SimulatedEvents::shared().setRefusesEvents(true);
    sink->apply(button(0, true));
    sink->apply(scroll(0, 1, 1));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(sink->isHolding());
    EXPECT_EQ(observed.size(), 2u);
    EXPECT_EQ(sink->cursorPosition(), (Point{0, 0}));
}

// This sink is built without the fixture's arguments. releaseAll ends the open gesture before it
// releases the button, and each ending goes to the same tap as its beginning. The gesture event
// has no source.
TEST_F(PointerTest, ProductionSinkPostsInputAtTheHidTapAndGesturesAtTheSessionTap) {
    InputSink production;
    EXPECT_EQ(production.display(), SimulatedDisplays::shared().mainDisplayID());
    EXPECT_EQ(production.pictureSize(), (Size{1920, 1080}));
    production.apply(button(0, true));
    production.apply(gesture(0, 0.5, 1));
    production.releaseAll();
    auto events = postedWithTaps();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].tap, EventTap::hid);
    EXPECT_EQ(events[1].tap, EventTap::session);
    EXPECT_EQ(events[1].event.source(), nullptr);
    EXPECT_EQ(events[2].tap, EventTap::session);
    EXPECT_EQ(events[3].tap, EventTap::hid);
}

// With no button held the event is a plain move that still names the left button. The null source
// is accepted, and the result is tested before use because it may be empty.
TEST_F(PointerTest, PointerEventTypes) {
    struct Row {
        std::set<std::uint16_t> buttons;
        std::uint32_t type;
        std::uint32_t button;
    };
    for (const Row& row : {Row{{}, EventType::mouseMoved, MouseButton::left},
                           Row{{0}, EventType::leftMouseDragged, MouseButton::left},
                           Row{{1}, EventType::rightMouseDragged, MouseButton::right},
                           Row{{0, 1}, EventType::leftMouseDragged, MouseButton::left}}) {
        SCOPED_TRACE(row.buttons.size());
        auto event = InputSink::pointerEvent(nullptr, row.buttons, {1, 2});
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type(), row.type);
        EXPECT_EQ(event->mouseButton(), row.button);
    }
}

}  // namespace
}  // namespace kavri::testing
