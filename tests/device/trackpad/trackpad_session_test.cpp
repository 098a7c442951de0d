// The trackpad's scripts through a real host session on loopback: what the device sends is
// what the Mac's input receives.
#include "KavriMac/device/trackpad/trackpad.hpp"
#include "tests/device/trackpad/trackpad_script.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// Looks through the shared list of simulated events, so the counts cover everything posted there,
// whatever caused it.
int posted(std::uint32_t type) {
    int count = 0;
    for (const auto& event : SimulatedEvents::shared().posted()) {
        if (event.event.type() == type) ++count;
    }
    return count;
}

TEST_F(SessionTest, TrackpadScriptsReachTheMacsInput) {
    listen();
    auto& seated = helloDevice("input-only-v1");
    // The host must have answered ready before any input is sent.
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));

    TouchScript script;
    script.pad.tapDragging = true;
    script.run({{0, {{1, 100, 100}}}, {0.05, {{1, 104, 100}}}, {0.1, {}}});  // motion, then a tap
    // The second finger lands 0.2 s after the tap lifted, soon enough for a tap drag, and moves 6
    // points to start it.
    script.run({{0.3, {{2, 100, 100}}}, {0.32, {{2, 106, 100}}}, {0.5, {}}});  // double-tap drag
    std::vector<Frame> scroll;
    for (int i = 0; i <= 5; ++i) scroll.push_back({1 + 0.02 * i, {{3, 100, 100 + 4.0 * i}, {4, 140, 100 + 4.0 * i}}});
    scroll.push_back({1.2, {}});
    script.run(scroll);
    // Lets waits that are still running expire, so no button is left down when the controls are
    // sent.
    script.take(script.pad.flush(10));
    ASSERT_TRUE(script.buttonsDown().empty());

    for (const auto& control : script.controls) seated.send(control);
    // The pong comes after the controls sent before it, so once it arrives the posted events can
    // be counted.
    seated.ping();
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
    EXPECT_TRUE(seated.received(Control::Kind::failure).empty());
    EXPECT_FALSE(seated.isClosed());

    // `down` means pressed for a button but momentum for a scroll, so false selects finger scrolls
    // below.
    auto sent = [&](Control::Kind kind, bool down) {
        int count = 0;
        for (const auto& control : script.controls) {
            if (control.kind == kind && control.down == down) ++count;
        }
        return count;
    };
    EXPECT_EQ(posted(EventType::leftMouseDown), sent(Control::Kind::button, true));
    EXPECT_EQ(posted(EventType::leftMouseUp), sent(Control::Kind::button, false));
    EXPECT_EQ(posted(EventType::scrollWheel), sent(Control::Kind::scroll, false));
    // Motion is posted as a move or a drag depending on the button, so the two are added up.
    EXPECT_GT(posted(EventType::mouseMoved) + posted(EventType::leftMouseDragged), 0);
}

}  // namespace
}  // namespace kavri::testing
