/*
 * Turns the simulated user's controls through MacUser and looks for the effect through the
 * interfaces the program itself calls: screen capture, events, accessibility and the workspace.
 * The simulations behind them are shared by the whole process, so the fixture resets them before
 * and after a test body runs. The drawing tests compare raw frame bytes, which relies on a render
 * being repeatable: the same scene and frame number must give the same bytes.
 */
#include "platform/user/mac_user.hpp"

#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/workspace.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class SimulatedMacUserTest : public ::testing::Test {
protected:
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }

    static void resetAll() {
        SimulatedDisplays::shared().reset();
        SimulatedScreen::shared().reset();
        SimulatedEvents::shared().reset();
        SimulatedAccessibility::shared().reset();
        SimulatedWorkspace::shared().reset();
    }

    // The bytes of one rendered frame of the main display.
    static std::vector<std::uint8_t> rendered(std::uint64_t frameNumber) {
        // at(0) throws when no display is listed, so this needs the reset displays to include one.
        const auto display = ScreenCapture::current().shareableContent(false, true).displays.at(0);
        auto frame = PixelBuffer::bgra(64, 48);
        SimulatedScreen::shared().render(frame, display, frameNumber, false, false);
        return frame.planes().front().bytes;
    }

    MacUser& user = MacUser::current();
};

// The system calls the program makes see each switch the user turns, both ways.
TEST_F(SimulatedMacUserTest, ThePrivacySwitchesReachWhatTheProgramAsks) {
    // Starting and ending with false covers a switch being turned off, and true in between covers
    // it staying on.
    for (const bool allowed : {false, true, false}) {
        SCOPED_TRACE(allowed);
        user.setScreenRecordingAllowed(allowed);
        EXPECT_EQ(ScreenCapture::current().preflightScreenCaptureAccess(), allowed);
        EXPECT_TRUE(EventSystem::current().processTrusted());

        user.setAccessibilityAllowed(allowed);
        EXPECT_EQ(EventSystem::current().processTrusted(), allowed);
        EXPECT_EQ(AccessibilitySystem::current().processTrusted(), allowed);
        EXPECT_EQ(ScreenCapture::current().preflightScreenCaptureAccess(), allowed);
        // Both switches go back to allowed, because the next pass expects accessibility to be
        // trusted while screen recording alone has changed.
        user.setScreenRecordingAllowed(true);
        user.setAccessibilityAllowed(true);
    }
}

TEST_F(SimulatedMacUserTest, TheLastOpenedAddressIsTheNewest) {
    EXPECT_EQ(user.lastOpenedAddress(), std::nullopt);
    ASSERT_TRUE(Workspace::shared().openURL("https://login.example/a"));
    EXPECT_EQ(user.lastOpenedAddress(), "https://login.example/a");
    ASSERT_TRUE(Workspace::shared().openURL("x-apple.systempreferences:pane"));
    EXPECT_EQ(user.lastOpenedAddress(), "x-apple.systempreferences:pane");
}

// The picture is drawn over every frame the screen renders, until it is taken away.
TEST_F(SimulatedMacUserTest, APictureIsDrawnOverEveryFrameUntilTakenAway) {
    const auto plain = rendered(3);
    int drawn = 0;
    // The callback refers to a local counter, so it must be taken away before this test body ends.
    user.showPicture([&drawn](PixelBuffer& frame) {
        ++drawn;
        auto& plane = frame.planes().front();
        // Four bytes are one BGRA pixel, the first of the frame.
        std::fill(plane.bytes.begin(), plane.bytes.begin() + 4, std::uint8_t{0x5A});
    });
    for (const std::uint64_t number : {3, 4}) {
        SCOPED_TRACE(number);
        const auto painted = rendered(number);
        EXPECT_EQ(std::vector<std::uint8_t>(painted.begin(), painted.begin() + 4),
                  std::vector<std::uint8_t>(4, 0x5A));
    }
    // The plain frame was rendered before the picture was set, so the two frames of the loop are
    // the ones counted.
    EXPECT_EQ(drawn, 2);
    const auto marked = rendered(3);
    EXPECT_TRUE(std::equal(marked.begin() + 4, marked.end(), plain.begin() + 4));

    user.showPicture(nullptr);
    EXPECT_EQ(rendered(3), plain);
    // Two from the loop and one for the marked frame; the render after removal adds none.
    EXPECT_EQ(drawn, 3);
}

// What the user has on the screen reaches what capture draws.
TEST_F(SimulatedMacUserTest, TheSceneShownIsTheSceneCaptured) {
    const auto desktop = rendered(3);
    user.showScene(ScreenScene::stress);
    EXPECT_EQ(SimulatedScreen::shared().scene(), ScreenScene::stress);
    // The frame number stays 3 throughout, so a difference can come from the scene alone.
    EXPECT_NE(rendered(3), desktop);
    user.showScene(ScreenScene::desktop);
    EXPECT_EQ(rendered(3), desktop);
}

}  // namespace
}  // namespace kavri
