/*
 * Checks when a host session sends cursor reports to a connected device and what those reports
 * carry. Tests change the simulated pointer, permission or displays, move the session's time
 * forward, then count the cursor messages the device has received. The simulated events and
 * displays are shared objects, so the pointer is placed before the device connects and the first
 * report starts from a known position. Where no report is expected, time is advanced and work
 * settled before the count is compared.
 */
#include <string>

#include "platform/display/display_system.hpp"
#include "platform/display/simulated_displays.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

class HostCursorTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        listen();
    }

    // Returns only after the device has received the ready message, so a test can count or send at
    // once. The waits use EXPECT because ASSERT cannot be used in a function that returns a value.
    TestDevice& drawing(const std::string& text = "cursor-v1") {
        auto& made = device();
        EXPECT_TRUE(runUntil([&] { return made.isReady(); }));
        made.hello(TestDevice::identity(randomUuid(), DeviceKind::iPad), std::nullopt, text);
        EXPECT_TRUE(runUntil([&] { return !made.received(Control::Kind::ready).empty(); }));
        return made;
    }

    // A running total since the device connected, so tests compare it with an earlier count or an
    // absolute number.
    std::size_t reports(const TestDevice& on) const { return on.received(Control::Kind::cursor).size(); }
};

// A device that draws the pointer hears of every change and of nothing else, at 30 Hz.
TEST_F(HostCursorTest, ReportsOnlyChanges) {
    auto main = DisplaySystem::current().mainDisplayID();
    auto bounds = DisplaySystem::current().displayBounds(main);
    SimulatedEvents::shared().setPointer(bounds.center());
    auto& device = drawing();
    ASSERT_TRUE(runUntil([&] { return reports(device) >= 1; }));
    // At 30 Hz this spans about 15 report intervals, yet the count must stay at one.
    advance(0.5);
    settle();
    EXPECT_EQ(reports(device), 1u);
    auto first = device.received(Control::Kind::cursor).back();
    EXPECT_TRUE(first.down);  // the Accessibility permission
    EXPECT_EQ(first.inputSequence, std::optional<std::uint64_t>(0));

    SimulatedEvents::shared().setPointer({bounds.center().x + 40, bounds.center().y});
    advance(0.1);
    ASSERT_TRUE(runUntil([&] { return reports(device) >= 2; }));
    EXPECT_GT(device.received(Control::Kind::cursor).back().x, first.x);

    // The pointer stays where it is, so the permission change alone must cause the third report.
    SimulatedEvents::shared().setTrusted(false);
    advance(0.1);
    ASSERT_TRUE(runUntil([&] { return reports(device) >= 3; }));
    EXPECT_FALSE(device.received(Control::Kind::cursor).back().down);
    advance(0.5);
    settle();
    EXPECT_EQ(reports(device), 3u);
}

// The report names the newest move the Mac has applied: the highest move sequence, whatever
// other input carries.
TEST_F(HostCursorTest, ReportsCarryTheHighestMoveSequence) {
    auto bounds = DisplaySystem::current().displayBounds(DisplaySystem::current().mainDisplayID());
    SimulatedEvents::shared().setPointer(bounds.center());
    auto& device = drawing();
    ASSERT_TRUE(runUntil([&] { return reports(device) >= 1; }));
    auto sequenced = [](Control message, std::uint64_t sequence) {
        message.inputSequence = sequence;
        return message;
    };
    // Move 5 sets the sequence, the later move 3 must not lower it, and 9 belongs to a scroll, so
    // 5 is expected.
    device.send(sequenced(Control::move(4, 0), 5));
    device.send(sequenced(Control::move(4, 0), 3));
    device.send(sequenced(Control::scroll(0, 2, 0), 9));
    advance(0.2);
    settle();
    auto last = device.received(Control::Kind::cursor).back();
    EXPECT_EQ(last.inputSequence, std::optional<std::uint64_t>(5));
}

// A display that reports no width or no height has no picture to place the pointer in: the
// pointer's moves send nothing until it has its size again.
TEST_F(HostCursorTest, NoReportsWhileTheDisplayHasNoSize) {
    using Display = SimulatedDisplays::Display;
    const auto main = DisplaySystem::current().mainDisplayID();
    const auto bounds = DisplaySystem::current().displayBounds(main);
    SimulatedEvents::shared().setPointer(bounds.center());
    auto& device = drawing();
    ASSERT_TRUE(runUntil([&] { return reports(device) >= 1; }));
    double shift = 0;
    for (const Size empty : {Size{0, bounds.size.height}, Size{bounds.size.width, 0}}) {
        SCOPED_TRACE(std::to_string(empty.width) + "x" + std::to_string(empty.height));
        SimulatedDisplays::shared().setDisplays({Display{main, Rect{bounds.origin, empty}}}, main);
        const auto before = reports(device);
        // The shift grows from 40 to 80, so the second round moves the pointer again instead of
        // repeating the position already reported.
        shift += 40;
        SimulatedEvents::shared().setPointer({bounds.center().x + shift, bounds.center().y});
        advance(0.2);
        settle();
        EXPECT_EQ(reports(device), before);
        // The pointer is not moved again here: the report that follows comes from the change held
        // back while the size was zero.
        SimulatedDisplays::shared().setDisplays({Display{main, bounds}}, main);
        advance(0.2);
        ASSERT_TRUE(runUntil([&] { return reports(device) > before; }));
    }
}

TEST_F(HostCursorTest, NoReportsWhenTheMacDrawsThePointer) {
    auto& device = drawing("");
    // The helper waits for ready, not for a report, so time must pass before a count of zero means
    // anything.
    advance(0.5);
    settle();
    EXPECT_EQ(reports(device), 0u);
}

}  // namespace
}  // namespace kavri::testing
