/*
 * Checks a simulated event system that creates input events, records those posted and tracks a
 * pointer position. Events are created through the same object that receives them, changed by the
 * test and then posted; the recorded list keeps posting order, the tap used and the fields that
 * were set. The object is shared by the process and its refusals, trust and interval persist, so
 * the fixture resets it around each test.
 */
#include "platform/events/simulated_events.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class SimulatedEventsTest : public ::testing::Test {
protected:
    void SetUp() override { events.reset(); }
    void TearDown() override { events.reset(); }

    SimulatedEvents& events = SimulatedEvents::shared();
};

TEST_F(SimulatedEventsTest, RecordsPostedEventsInOrderWithTheirFields) {
    auto source = events.createSource(EventSourceState::hidSystemState);
    ASSERT_NE(source, nullptr);
    auto mouse = events.createMouseEvent(source, EventType::rightMouseDown, {10, 20}, MouseButton::right);
    ASSERT_TRUE(mouse);
    mouse->setIntegerValueField(EventField::mouseEventClickState, 2);
    mouse->setFlags(EventFlags::shift);
    // Made without a source and never given flags. The checks below expect a null source and an
    // empty optional, which keeps flags nobody set apart from flags set to zero.
    auto key = events.createKeyboardEvent(nullptr, 0, true);
    ASSERT_TRUE(key);
    const std::uint16_t units[] = {0xAC00};
    key->keyboardSetUnicodeString(units);

    events.post(EventTap::hid, *mouse);
    events.post(EventTap::session, *key);

    auto posted = events.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].tap, EventTap::hid);
    EXPECT_EQ(posted[0].event.type(), EventType::rightMouseDown);
    EXPECT_EQ(posted[0].event.mouseButton(), MouseButton::right);
    EXPECT_EQ(posted[0].event.integerValueField(EventField::mouseEventClickState), 2);
    EXPECT_EQ(posted[0].event.explicitFlags(), EventFlags::shift);
    EXPECT_EQ(posted[0].event.source(), source);
    EXPECT_EQ(posted[1].tap, EventTap::session);
    EXPECT_EQ(posted[1].event.type(), EventType::keyDown);
    EXPECT_EQ(posted[1].event.source(), nullptr);
    EXPECT_EQ(posted[1].event.explicitFlags(), std::nullopt);
    EXPECT_EQ(posted[1].event.unicodeString(), std::vector<std::uint16_t>{0xAC00});
}

TEST_F(SimulatedEventsTest, UnsetFieldsReadAsZeroAndAreTold) {
    auto event = events.createEvent(nullptr);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->hasIntegerValueField(EventField::gesturePhase));
    EXPECT_EQ(event->integerValueField(EventField::gesturePhase), 0);
    // Writing zero still counts as setting the field. Since an unset field also reads as 0, only
    // the has-query can tell the two cases apart.
    event->setDoubleValueField(EventField::gestureMagnification, 0.0);
    EXPECT_TRUE(event->hasDoubleValueField(EventField::gestureMagnification));
    event->setIntegerValueField(EventField::gestureType, 8);
    // A second write to the same field replaces the first, so 5 is read back and not 8.
    event->setIntegerValueField(EventField::gestureType, 5);
    EXPECT_EQ(event->integerValueField(EventField::gestureType), 5);
}

TEST_F(SimulatedEventsTest, EmptyEventCarriesThePointerAndMouseEventsMoveIt) {
    events.setPointer({300, 400});
    EXPECT_EQ(events.createEvent(nullptr)->location(), (Point{300, 400}));

    events.post(EventTap::hid, *events.createMouseEvent(nullptr, EventType::mouseMoved, {5, 6}, MouseButton::left));
    EXPECT_EQ(events.pointer(), (Point{5, 6}));

    auto key = events.createKeyboardEvent(nullptr, 1, false);
    // A keyboard event can carry a location of its own, but posting it leaves the pointer at (5,
    // 6), where the mouse event put it.
    key->setLocation({900, 900});
    events.post(EventTap::hid, *key);
    EXPECT_EQ(events.pointer(), (Point{5, 6}));
}

TEST_F(SimulatedEventsTest, ScrollEventsKeepTheirWheels) {
    // Wheels are numbered from 1. The count of 2 limits what is kept, so the third value, 9, is
    // dropped and wheel 3 reads as 0. A count of zero gives no event at all.
    auto scroll = events.createScrollWheelEvent(nullptr, ScrollUnit::pixel, 2, -3, 7, 9);
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->type(), EventType::scrollWheel);
    EXPECT_EQ(scroll->wheelCount(), 2u);
    EXPECT_EQ(scroll->wheel(1), -3);
    EXPECT_EQ(scroll->wheel(2), 7);
    EXPECT_EQ(scroll->wheel(3), 0);  // beyond the wheel count
    EXPECT_FALSE(events.createScrollWheelEvent(nullptr, ScrollUnit::pixel, 0, 0, 0, 0));
}

TEST_F(SimulatedEventsTest, RefusalsGiveNothing) {
    events.setRefusesEvents(true);
    EXPECT_FALSE(events.createEvent(nullptr));
    EXPECT_FALSE(events.createMouseEvent(nullptr, EventType::leftMouseDown, {}, MouseButton::left));
    EXPECT_FALSE(events.createKeyboardEvent(nullptr, 0, true));
    EXPECT_FALSE(events.createScrollWheelEvent(nullptr, ScrollUnit::pixel, 2, 0, 0, 0));
    // Sources have a switch of their own, separate from the one for events, so either kind of
    // failure can be tested alone.
    events.setRefusesSources(true);
    EXPECT_EQ(events.createSource(EventSourceState::hidSystemState), nullptr);
}

TEST_F(SimulatedEventsTest, TrustAndDoubleClickIntervalAreSetByTests) {
    EXPECT_TRUE(events.processTrusted());
    EXPECT_DOUBLE_EQ(events.doubleClickInterval(), 0.5);
    events.setTrusted(false);
    events.setDoubleClickInterval(0.25);
    // Read through the general interface on purpose: this also shows that the current event system
    // is the simulated object the setters changed.
    EXPECT_FALSE(EventSystem::current().processTrusted());
    EXPECT_DOUBLE_EQ(EventSystem::current().doubleClickInterval(), 0.25);
}

}  // namespace
}  // namespace kavri
