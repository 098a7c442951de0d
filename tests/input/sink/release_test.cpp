/*
 * Checks how input that the sink holds comes to its end, either through its own closing control or
 * through `releaseAll`. Each test feeds controls to `apply` and reads back the list of simulated
 * events. Where only the release matters, `clearPosted` first drops the events of the set-up.
 * `isHolding` must agree with what was posted: true while something still needs an ending event,
 * false after it.
 */
#include <gtest/gtest.h>

#include "sink_fixture.hpp"

namespace kavri::testing {
namespace {

using ReleaseTest = SinkTest;

TEST_F(ReleaseTest, MagnifyPhasesAndItsEndOnRelease) {
    setPointer({40, 50});
    sink->apply(gesture(0, 0.25, 1));
    sink->apply(gesture(0, 0.5, 2));
    EXPECT_TRUE(sink->isHolding());
    auto events = postedWithTaps();
    ASSERT_EQ(events.size(), 2u);
    const Event& first = events[0].event;
    EXPECT_EQ(events[0].tap, EventTap::session);
    EXPECT_EQ(first.type(), EventType::gesture);
    EXPECT_EQ(first.source(), nullptr);
    EXPECT_EQ(first.location(), (Point{40, 50}));
    EXPECT_EQ(first.integerValueField(EventField::gestureType), 8);
    EXPECT_DOUBLE_EQ(first.doubleValueField(EventField::gestureMagnification), 0.25);
    EXPECT_EQ(first.integerValueField(EventField::gesturePhase), 1);

    // This empties `observed` too, so the check at the end of the test speaks for `releaseAll`
    // alone.
    clearPosted();
    sink->releaseAll();
    auto ended = posted();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].integerValueField(EventField::gestureType), 8);
    // Tells a written 0 from a field that was left out. The last amount was 0.5, and the closing
    // event must not repeat it.
    EXPECT_TRUE(ended[0].hasDoubleValueField(EventField::gestureMagnification));
    EXPECT_DOUBLE_EQ(ended[0].doubleValueField(EventField::gestureMagnification), 0.0);
    EXPECT_EQ(ended[0].integerValueField(EventField::gesturePhase), 8);
    EXPECT_FALSE(sink->isHolding());
    EXPECT_TRUE(observed.empty());
}

// The code picks the event: 0 gives gesture type 8, 1 gives type 5 with the amount in the rotation
// field, 2 gives type 22. A gesture fed phase 4 is no longer held, while code 2 holds nothing even
// when it is fed phase 1.
TEST_F(ReleaseTest, GestureEndsRemoveItAndSmartMagnifyNeverHolds) {
    sink->apply(gesture(1, 0.3, 1));
    auto rotate = posted().back();
    EXPECT_EQ(rotate.integerValueField(EventField::gestureType), 5);
    EXPECT_DOUBLE_EQ(rotate.doubleValueField(EventField::gestureRotation), 0.3);
    sink->apply(gesture(1, 0, 4));
    EXPECT_FALSE(sink->isHolding());

    sink->apply(gesture(2, 0, 1));
    auto smart = posted().back();
    EXPECT_EQ(smart.integerValueField(EventField::gestureType), 22);
    EXPECT_FALSE(smart.hasIntegerValueField(EventField::gesturePhase));
    EXPECT_FALSE(sink->isHolding());
}

TEST_F(ReleaseTest, GestureEventsCarryModifierFlags) {
    sink->apply(key(59, true));
    sink->apply(gesture(0, 0.1, 1));
    EXPECT_EQ(posted().back().flags(), EventFlags::control);
}

// The point is scaled to the chosen display and then offset by its origin: 1920 + 0.5 * 1440 =
// 2640 and 0 + 0.5 * 900 = 450. With no pressure in the control, the press counts as 1.0 and the
// lift as 0.0.
TEST_F(ReleaseTest, PenStrokeIsATabletPointClickAtTheDisplayPoint) {
    SimulatedDisplays::shared().setDisplays({{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1440, 900}}}}, 1);
    sink->setDisplay(2);
    sink->setConfinedDisplay(1);  // ignored by the pen
    sink->apply(pen(0.5, 0.5, 1));
    sink->apply(pen(0.5, 0.5, 3));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), EventType::leftMouseDown);
    EXPECT_EQ(events[1].type(), EventType::leftMouseUp);
    for (const auto& event : events) {
        EXPECT_EQ(event.location(), (Point{2640, 450}));
        EXPECT_EQ(event.integerValueField(EventField::mouseEventSubtype), 1);
        EXPECT_EQ(event.explicitFlags(), std::nullopt);
        EXPECT_FALSE(event.hasIntegerValueField(EventField::mouseEventClickState));
    }
    EXPECT_DOUBLE_EQ(events[0].doubleValueField(EventField::mouseEventPressure), 1.0);
    EXPECT_DOUBLE_EQ(events[0].doubleValueField(EventField::tabletEventPointPressure), 1.0);
    EXPECT_DOUBLE_EQ(events[1].doubleValueField(EventField::mouseEventPressure), 0.0);
    EXPECT_FALSE(sink->isHolding());
}

// Scaling (1, 1) by 1920 x 1080 would give (1920, 1080), one past the last point of the display,
// so the expected location is (1919, 1079).
TEST_F(ReleaseTest, PenPressureAndTheEdgeOfThePicture) {
    sink->apply(pen(1, 1, 2, 0.25));
    auto drag = posted().back();
    EXPECT_EQ(drag.type(), EventType::leftMouseDragged);
    EXPECT_EQ(drag.location(), (Point{1919, 1079}));
    EXPECT_DOUBLE_EQ(drag.doubleValueField(EventField::mouseEventPressure), 0.25);
    EXPECT_DOUBLE_EQ(drag.doubleValueField(EventField::tabletEventPointPressure), 0.25);
}

TEST_F(ReleaseTest, PenStrokeNeverCountsTowardADoubleClick) {
    setPointer({100, 100});
    sink->apply(button(0, true));
    sink->apply(button(0, false));
    sink->apply(pen(0.1, 0.1, 1));
    sink->apply(pen(0.1, 0.1, 3));
    // The pen has moved the pointer, so it is put back. The clock has not advanced either, so time
    // and place would both let this press count as a second click; only the stroke in between
    // keeps the state at 1.
    setPointer({100, 100});
    sink->apply(button(0, true));
    EXPECT_EQ(posted().back().integerValueField(EventField::mouseEventClickState), 1);
}

TEST_F(ReleaseTest, ReleaseAllEndsScrollKeysAndButtonsInOrder) {
    setPointer({300, 300});
    sink->apply(key(56, true));
    sink->apply(key(0, true));
    sink->apply(button(1, true));
    // Moves the held button from (300, 300) to (305, 305). The pointer is then set to (900, 900)
    // from outside, yet the button must come up at the point the sink itself reached.
    sink->apply(move(5, 5));
    sink->apply(scroll(0, 10, 1, true));
    setPointer({900, 900});
    clearPosted();

    sink->releaseAll();
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type(), EventType::scrollWheel);
    EXPECT_EQ(events[0].wheel(1), 0);
    EXPECT_EQ(events[0].wheel(2), 0);
    EXPECT_EQ(events[0].integerValueField(EventField::scrollWheelEventIsContinuous), 1);
    EXPECT_EQ(events[0].integerValueField(EventField::scrollWheelEventScrollPhase), 0);
    // The scroll was fed as momentum, so its end goes into the momentum phase and the scroll phase
    // stays 0. An ordinary scroll ends with scroll phase 8 instead, as the next test shows.
    EXPECT_EQ(events[0].integerValueField(EventField::scrollWheelEventMomentumPhase), 3);
    EXPECT_EQ(events[0].explicitFlags(), std::nullopt);
    // One of the two is the shift key itself (56). Neither event may still show shift as down,
    // whichever comes first.
    for (int i : {1, 2}) {
        EXPECT_EQ(events[i].type(), EventType::keyUp);
        EXPECT_EQ(events[i].flags() & (EventFlags::shift | EventFlags::leftShift), 0u);
    }
    EXPECT_EQ(events[3].type(), EventType::rightMouseUp);
    EXPECT_EQ(events[3].mouseButton(), MouseButton::right);
    EXPECT_EQ(events[3].location(), (Point{305, 305}));
    EXPECT_EQ(events[3].integerValueField(EventField::mouseEventClickState), 1);
    EXPECT_FALSE(sink->isHolding());
}

TEST_F(ReleaseTest, ReleaseAllKeepsCapsLockAndLeavesTheSinkUsable) {
    sink->apply(key(57, true));
    sink->apply(key(4, true));
    sink->apply(scroll(0, 1, 2));
    clearPosted();
    sink->releaseAll();
    auto events = posted();
    // Only the scroll's end and the release of key 4 are posted. Key 57 gets no event of its own,
    // and its flag stays on for later keys.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].integerValueField(EventField::scrollWheelEventScrollPhase), 8);
    EXPECT_EQ(events[1].flags(), EventFlags::capsLock);

    clearPosted();
    sink->apply(key(4, true));
    EXPECT_EQ(posted().back().flags(), EventFlags::capsLock);
}

TEST_F(ReleaseTest, NothingHeldPostsNothing) {
    sink->apply(text("abc"));
    sink->apply(move(3, 3));
    clearPosted();
    sink->releaseAll();
    // The same release asked for as a control: it must post nothing when nothing is held, and must
    // not reach the observer.
    sink->apply(releaseAllMessage());
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(observed.empty());
}

TEST_F(ReleaseTest, ReleaseEndsSoftwareTyping) {
    sink->apply(text("a"));
    sink->releaseAll();
    clearPosted();
    sink->apply(key(51, true));
    EXPECT_TRUE(posted().back().unicodeString().empty());
}

}  // namespace
}  // namespace kavri::testing
