/*
 * Drives HostVirtualDisplay against simulated displays, windows and preferences, from the choice
 * of mode to the restored arrangement. A test takes a selection or a bare lease, changes the
 * simulated Mac behind its back, then reads the state, recovers windows or drops the lease, and
 * checks bounds and frames. The simulators are shared by the process, so the fixture resets them
 * around each test. A state read does its work at most once a second, so tests let a second pass
 * before a later read that must notice a change. Positions are global points, and moving the
 * primary role shifts the origins of the displays.
 */
#include "KavriMac/displays/host_virtual_display.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/manual_queue.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {
namespace {

using Mode = RemoteDisplayMode;
using Status = RemoteDisplayStatus;
using Display = SimulatedDisplays::Display;

// Bounds of display 1 as a reset leaves it. A new virtual display goes against its right edge,
// which is why 1920 turns up as a left edge in the expected frames.
const Rect builtIn{{0, 0}, {1920, 1080}};

// Ties one test to the shared simulators and keeps what they need fed to them: the queue, the
// preferences and the list of running applications.
class HostVirtualDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        displays_.reset();
        // The factory ignores the name it is given, so the work of all displays lands on one
        // queue. It captures the fixture and must not be called after the fixture is gone.
        displays_.setQueueFactory([this](std::string) { return queue_; });
        SimulatedWorkspace::shared().reset();
        ax_.reset();
        UserDefaults::setStandard(defaults_);
    }
    void TearDown() override {
        displays_.reset();
        ax_.reset();
        SimulatedWorkspace::shared().reset();
    }

    static HostDisplayRequest request(Mode mode, int width = 2732, int height = 2048, int fps = 60) {
        return {width, height, fps, mode};
    }
    // A fresh Mac for the next row of a table.
    void startOver() {
        TearDown();
        SetUp();
        // SetUp has emptied the accessibility simulator, so a pid left in known_ would keep
        // window() from registering that application again in the next row.
        known_.clear();
        apps_.clear();
    }
    // A second passes on the Mac, so the next state read does its work.
    void aSecondLater() { displays_.pause(std::chrono::milliseconds(1000)); }
    std::vector<Display> arrangement() const { return displays_.displays(); }
    void sleepBuiltIn() { displays_.setAsleep(1, true); }

    // An application with one window at `frame`, and the usable area of the display `id`
    // below a 25-point menu bar.
    AXElement window(std::int32_t pid, Rect frame, bool minimized = false, bool fullScreen = false) {
        // An application is registered once, however many windows it gets. The workspace is handed
        // the whole accumulated list, so an application added later does not push out the earlier
        // ones.
        if (!known_.count(pid)) {
            ax_.addApplication(pid);
            known_.insert(pid);
            apps_.push_back({pid, std::nullopt, RunningApplication::ActivationPolicy::regular});
            SimulatedWorkspace::shared().setApplications(apps_);
        }
        return ax_.addWindow(pid, frame, minimized, fullScreen);
    }
    void menuBarOn(DisplayID id) {
        const Rect bounds = displays_.displayBounds(id);
        // The usable area keeps y at 0 and loses 25 points of height. Workspace rectangles count
        // upwards from the bottom, so the missing strip is at the top, and the usable area of the
        // virtual display begins at y 25 in window coordinates.
        SimulatedWorkspace::shared().setScreens(
            {{1, Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1055}}},
             {id, Rect{{bounds.minX(), 0}, bounds.size}, Rect{{bounds.minX(), 0}, {bounds.size.width, bounds.size.height - 25}}}});
    }

    SimulatedDisplays& displays_ = SimulatedDisplays::shared();
    SimulatedAccessibility& ax_ = SimulatedAccessibility::shared();
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
    // Created with the fixture and kept by startOver, so a preference stored in one table row
    // would still be there in the next.
    std::shared_ptr<MemoryUserDefaults> defaults_ = std::make_shared<MemoryUserDefaults>();
    std::set<std::int32_t> known_;
    std::vector<RunningApplication> apps_;
};

TEST_F(HostVirtualDisplayTest, MirrorRequestMakesNoDisplay) {
    // Ready with a null lease is a success here. Callers have to look at the state, not at the
    // missing lease, to tell this from a refusal.
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::mirror));
    EXPECT_FALSE(selection.lease);
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::mirror, Status::ready}));
    EXPECT_TRUE(displays_.virtualDisplays().empty());
}

TEST_F(HostVirtualDisplayTest, AutomaticModeFollowsTheStoredSwitch) {
    EXPECT_TRUE(HostVirtualDisplay::automaticEnabled()) << "absent key allows it";
    defaults_->setBoolean(HostVirtualDisplay::preferenceKey, false);
    EXPECT_FALSE(HostVirtualDisplay::automaticEnabled());
    // The same request is made with the switch off and then on within one process, so the stored
    // value has to be read for each selection and not remembered from the first.
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    EXPECT_FALSE(selection.lease);
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::mirror, Status::disabled}));
    EXPECT_TRUE(displays_.virtualDisplays().empty());

    defaults_->setBoolean(HostVirtualDisplay::preferenceKey, true);
    EXPECT_TRUE(HostVirtualDisplay::makeSelection(request(Mode::automatic)).lease);
}

TEST_F(HostVirtualDisplayTest, SizesAndRatesTheDisplayCannotTakeMirrorWithoutCreating) {
    // Each row spoils a workable request in one way: an odd width, a width of 30, a height of 30,
    // a width of 3842, a rate of 30, a height of 2162. The lookup count stays at 0 through all
    // modes, so the refusal must come before the display classes are even looked for.
    const HostDisplayRequest sizes[] = {{2731, 2048, 60}, {30, 2048, 60}, {2732, 30, 60},
                                        {3842, 1000, 60}, {2732, 2048, 30}, {3840, 2162, 60}};
    for (auto mode : {Mode::extended, Mode::solo, Mode::automatic}) {
        for (auto asked : sizes) {
            asked.mode = mode;
            SCOPED_TRACE(std::string(toString(mode)) + " " + std::to_string(asked.width) + "x" +
                         std::to_string(asked.height) + "@" + std::to_string(asked.framesPerSecond));
            auto selection = HostVirtualDisplay::makeSelection(asked);
            EXPECT_FALSE(selection.lease);
            EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::mirror, Status::virtualUnavailable}));
            EXPECT_EQ(displays_.classLookups(), 0);
        }
    }
}

TEST_F(HostVirtualDisplayTest, WithoutThePrivateClassesADeviceMirrors) {
    SimulatedDisplays::VirtualDisplayBehaviour absent;
    // One missing class is enough. The selection turns this into mirroring, but makeLease has no
    // state to report it with and returns null, so its callers must test the pointer.
    absent.missingClasses = {"CGVirtualDisplay"};
    displays_.setVirtualDisplayBehaviour(absent);
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    EXPECT_FALSE(selection.lease);
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::mirror, Status::virtualUnavailable}));
    EXPECT_FALSE(HostVirtualDisplay::makeLease(2732, 2048, 60));
}

TEST_F(HostVirtualDisplayTest, ScreenDeviceGetsADisplayOfItsModeBesideAnAwakeDisplay) {
    const auto before = arrangement();
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::extended, Status::ready}));
    const auto id = selection.lease->displayID();
    auto mode = displays_.copyDisplayMode(id);
    ASSERT_TRUE(mode);
    // The mode is compared in pixels. Bounds are in points at half that, so this display covers
    // 1366 by 1024 in the arrangement.
    EXPECT_EQ(std::make_pair(mode->pixelWidth, mode->pixelHeight), std::make_pair(std::uint64_t{2732}, std::uint64_t{2048}));
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn) << "arrangement left alone";
    // Equal bounds alone could also come from rewriting the same values; a count of 0 shows that
    // no configuration was carried out.
    EXPECT_EQ(displays_.completedConfigurations(), 0);

    aSecondLater();
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::extended, Status::ready}));
    selection.lease.reset();
    EXPECT_EQ(displays_.liveVirtualDisplays(), 0);
    EXPECT_EQ(arrangement().size(), before.size());
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
}

TEST_F(HostVirtualDisplayTest, AllPhysicalDisplaysAsleepPromoteTheVirtualDisplayAndReleaseRestoresExactly) {
    displays_.setDisplays({{1, builtIn, true}, {2, Rect{{-1280, 200}, {1280, 800}}, true}}, 1);
    sleepBuiltIn();
    // Display 2 is inactive rather than asleep, and still must not count as awake, or the virtual
    // display would not be promoted.
    displays_.setActive(2, false);
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::solo, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), id);
    EXPECT_EQ(displays_.displayBounds(id).origin, (Point{0, 0}));
    // The virtual display started at x 1920, so promotion moves it by -1920 to reach the origin,
    // and the others move with it: 0 becomes -1920 and -1280 becomes -3200. Heights are untouched,
    // so display 2 keeps y 200.
    EXPECT_EQ(displays_.displayBounds(1).origin, (Point{-1920, 0}));
    EXPECT_EQ(displays_.displayBounds(2).origin, (Point{-3200, 200}));

    selection.lease.reset();
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
    EXPECT_EQ(displays_.displayBounds(2), (Rect{{-1280, 200}, {1280, 800}}));
    EXPECT_EQ(displays_.liveVirtualDisplays(), 0);
}

TEST_F(HostVirtualDisplayTest, PromotionThatFailsReportsPrimaryUnavailable) {
    sleepBuiltIn();
    displays_.setConfigurationFails(false, true);
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    // A failed promotion does not cost the session its display. The lease stays, and the state
    // falls back to extended with a status that names the reason.
    ASSERT_TRUE(selection.lease);
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::extended, Status::primaryUnavailable}));
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
}

TEST_F(HostVirtualDisplayTest, WakingDisplayGetsThePrimaryRoleBack) {
    sleepBuiltIn();
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    ASSERT_EQ(displays_.mainDisplayID(), id);
    const auto& state = selection.lease->currentState();

    displays_.setAsleep(1, false);
    EXPECT_EQ(state(), (RemoteDisplayState{Mode::extended, Status::ready})) << "the first read does its work";
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
    // No time has passed since the read above, so this change must not show yet. That keeps
    // frequent readers from querying and rearranging the displays on each call.
    displays_.setAsleep(1, true);
    EXPECT_EQ(state().mode, Mode::extended) << "within a second the stored state comes back";
    aSecondLater();
    EXPECT_EQ(state(), (RemoteDisplayState{Mode::solo, Status::ready})) << "asleep again: promoted again";
    EXPECT_EQ(displays_.mainDisplayID(), id);

    displays_.setAsleep(1, false);
    aSecondLater();
    EXPECT_EQ(state(), (RemoteDisplayState{Mode::extended, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
    EXPECT_EQ(displays_.displayBounds(id).origin, (Point{1920, 0}));
}

TEST_F(HostVirtualDisplayTest, ArrangementChangedMeanwhileKeepsTheVirtualDisplayPrimary) {
    sleepBuiltIn();
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    // Promotion had put the built-in display at (-1920, 0). At y 300 the arrangement no longer
    // matches the one the promotion made, so the saved one must not be applied, neither when the
    // display wakes nor at release.
    displays_.moveDisplay(1, Point{-1920, 300});  // the user moved it
    displays_.setAsleep(1, false);
    aSecondLater();
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::solo, Status::primaryUnavailable}));
    EXPECT_EQ(displays_.mainDisplayID(), id);
    EXPECT_EQ(displays_.displayBounds(1).origin, (Point{-1920, 300}));
    selection.lease.reset();
    EXPECT_EQ(displays_.displayBounds(1).origin, (Point{-1920, 300})) << "nothing put back over the user";
}

TEST_F(HostVirtualDisplayTest, LaterPromotionIsNotUndoneByTheEarlierLease) {
    sleepBuiltIn();
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    // The user makes the asleep built-in display main again, exactly as before.
    displays_.moveDisplay(1, Point{0, 0});
    // This matches the arrangement from before the promotion, with display 1 at the origin and the
    // virtual one at 1920. The built-in display still sleeps, so the next refresh promotes again,
    // and it is this second promotion that the release has to undo.
    displays_.moveDisplay(id, Point{1920, 0});
    displays_.setMainDisplay(1);
    aSecondLater();
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::solo, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), id);
    aSecondLater();
    selection.lease->currentState()();
    EXPECT_EQ(displays_.mainDisplayID(), id) << "still held by the new promotion";
    selection.lease.reset();
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
}

TEST_F(HostVirtualDisplayTest, PromotionTheUserMadeIsAdoptedAndGivenBack) {
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    const auto& state = selection.lease->currentState();
    // The user moves the built-in display; the session notes the arrangement it now sees.
    displays_.moveDisplay(1, Point{0, 0});
    displays_.moveDisplay(id, Point{1920, 300});
    // This read needs no wait because it is the first one on the lease. Without it the session
    // would not have seen the virtual display at y 300, the position expected back at the end.
    EXPECT_EQ(state(), (RemoteDisplayState{Mode::extended, Status::ready}));
    // Then makes the virtual display primary and lets the built-in one sleep.
    displays_.moveDisplay(1, Point{-1920, -300});
    displays_.moveDisplay(id, Point{0, 0});
    displays_.setMainDisplay(id);
    sleepBuiltIn();
    aSecondLater();
    EXPECT_EQ(state(), (RemoteDisplayState{Mode::solo, Status::ready}));
    displays_.setAsleep(1, false);
    aSecondLater();
    EXPECT_EQ(state(), (RemoteDisplayState{Mode::extended, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1).origin, (Point{0, 0}));
    EXPECT_EQ(displays_.displayBounds(id).origin, (Point{1920, 300})) << "the user's arrangement comes back";
}

TEST_F(HostVirtualDisplayTest, PrimaryRoleGoesToTheAwakeDisplayWithTheLowestIdentifier) {
    // Display 3 is listed before display 2 and is also woken first, so choosing by list order or
    // by time of waking would give 3 and fail the test.
    displays_.setDisplays({{1, builtIn, true}, {3, Rect{{1920, 0}, {1280, 800}}, true},
                           {2, Rect{{-1280, 0}, {1280, 800}}, true}},
                          1);
    for (DisplayID id : {1u, 2u, 3u}) displays_.setAsleep(id, true);
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    ASSERT_EQ(displays_.mainDisplayID(), selection.lease->displayID());
    displays_.setAsleep(3, false);
    displays_.setAsleep(2, false);
    aSecondLater();
    EXPECT_EQ(selection.lease->currentState()().mode, Mode::extended);
    EXPECT_EQ(displays_.mainDisplayID(), 2u) << "the earlier main display still sleeps";
}

TEST_F(HostVirtualDisplayTest, PrimaryRoleThatCouldNotBeGivenBackIsTriedAgain) {
    sleepBuiltIn();
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    displays_.setAsleep(1, false);
    displays_.setConfigurationFails(false, true);
    // The role cannot move while configuration fails, so the state stays solo with
    // primaryUnavailable. The attempt must leave what is needed to restore the arrangement,
    // because the next refresh succeeds without any further change to the displays.
    aSecondLater();
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::solo, Status::primaryUnavailable}));
    EXPECT_EQ(displays_.mainDisplayID(), id);
    displays_.setConfigurationFails(false, false);
    aSecondLater();
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::extended, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
}

TEST_F(HostVirtualDisplayTest, WindowRecoveryWithoutItsDisplayMovesNothing) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    const auto id = lease->displayID();
    window(501, Rect{{100, 100}, {800, 600}});
    // Recovery needs an area to move windows into. A display that has left the list and one with a
    // zero side are treated alike: unavailable, with the window neither moved nor counted.
    struct Row {
        const char* name;
        std::vector<Display> displays;
    } rows[] = {
        {"gone behind the session's back", {{1, builtIn, true}}},
        {"no width", {{1, builtIn, true}, {id, Rect{{1920, 0}, {0, 1024}}, true}}},
        {"no height", {{1, builtIn, true}, {id, Rect{{1920, 0}, {1366, 0}}, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        displays_.setDisplays(row.displays, 1);
        EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::unavailable}));
    }
}

TEST_F(HostVirtualDisplayTest, SoloDisplayThatLosesThePrimaryRoleSaysSo) {
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::solo));
    ASSERT_TRUE(selection.lease);
    EXPECT_EQ(selection.state, (RemoteDisplayState{Mode::solo, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), selection.lease->displayID());
    // This read starts the second in which the stored state is given back, so the loss of the
    // primary role below goes unnoticed at first.
    EXPECT_EQ(selection.lease->currentState()().mode, Mode::solo);
    displays_.setMainDisplay(1);
    EXPECT_EQ(selection.lease->currentState()().mode, Mode::solo) << "not before a second has passed";
    aSecondLater();
    // The built-in display is awake, so the role is not taken back by force; the state only
    // reports that it was lost.
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::extended, Status::primaryUnavailable}));
}

TEST_F(HostVirtualDisplayTest, WindowRecoveryWithNoApplicationCompletes) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    // The two applications listed are the test process itself and an accessory application. The
    // accessory has a window outside the virtual display, which would raise one of the counts if
    // such applications were included.
    SimulatedWorkspace::shared().setApplications(
        {{static_cast<std::int32_t>(getpid()), std::nullopt, RunningApplication::ActivationPolicy::regular},
         {600, std::nullopt, RunningApplication::ActivationPolicy::accessory}});
    ax_.addApplication(600);
    ax_.addWindow(600, Rect{{0, 0}, {100, 100}});
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::complete}));
}

TEST_F(HostVirtualDisplayTest, WindowRecoveryMovesWindowsOnceAndPutsThemBackAtClose) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    const auto id = lease->displayID();
    menuBarOn(id);
    const Rect target{{1920, 25}, {1366, 999}};
    const Rect aFrom{{100, 100}, {800, 600}};
    const Rect wideFrom{{0, 40}, {3000, 700}};
    auto a = window(501, aFrom);
    auto minimised = window(501, Rect{{10, 10}, {300, 300}}, true);
    auto inside = window(502, Rect{{2000, 100}, {300, 300}});
    auto wide = window(502, wideFrom);

    // The two moved windows are a and wide. The minimised one and the one already inside are left
    // out of both counts, so they do not spoil the complete status.
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{2, 0, HostWindowRecoveryStatus::complete}));
    // Windows move only as far as needed: x goes from 100 to the left edge at 1920, while y 100
    // already lies below the menu bar and stays. The wide window also shrinks from 3000 to 1366,
    // the full width of the display.
    EXPECT_EQ(*ax_.windowFrame(a), (Rect{{1920, 100}, {800, 600}}));
    EXPECT_EQ(*ax_.windowFrame(wide), (Rect{{1920, 40}, {1366, 700}})) << "shrunk against the left edge";
    EXPECT_EQ(*ax_.windowFrame(minimised), (Rect{{10, 10}, {300, 300}}));
    EXPECT_EQ(*ax_.windowFrame(inside), (Rect{{2000, 100}, {300, 300}}));
    (void)target;

    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::complete}))
        << "the second time nothing moves";
    ax_.setAttribute(a, "AXPosition", Point{50, 50}, true);  // the user drags it out again
    // A window is moved once per lease. Dragged out again, it counts as left behind, which makes
    // the status unavailable, and the user is not fought over it.
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 1, HostWindowRecoveryStatus::unavailable}));

    lease->revokeRecoveryAuthority();
    EXPECT_EQ(*ax_.windowFrame(wide), wideFrom) << "back where it was";
    // Only a window still where recovery put it goes back. This one was at (1920, 100) and is now
    // at (50, 50), so its original (100, 100) is not restored.
    EXPECT_EQ(*ax_.windowFrame(a), (Rect{{50, 50}, {800, 600}})) << "the user's move stays";
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::unavailable}));
}

TEST_F(HostVirtualDisplayTest, FullScreenWindowIsSkippedUntilItLeavesFullScreen) {
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::extended));
    ASSERT_TRUE(selection.lease);
    auto full = window(501, Rect{{0, 0}, {1920, 1080}}, false, true);
    EXPECT_EQ(selection.lease->recoverWindows()(), (HostWindowRecoveryResult{0, 1, HostWindowRecoveryStatus::unavailable}));
    // The state read takes in the outcome of the last recovery, so a window left behind shows up
    // here although the display itself is fine.
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::extended, Status::windowsUnavailable}));
    ax_.setAttribute(full, "AXFullScreen", false);
    EXPECT_EQ(selection.lease->recoverWindows()(), (HostWindowRecoveryResult{1, 0, HostWindowRecoveryStatus::complete}));
    // No second passes between the two reads, yet the new outcome shows, so the window status is
    // not held back by the refresh limit.
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::extended, Status::ready}));
}

TEST_F(HostVirtualDisplayTest, WindowsAreLeftAloneWhenTheArrangementChanged) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    auto a = window(501, Rect{{100, 100}, {800, 600}});
    ASSERT_EQ(lease->recoverWindows()().moved, 1);
    // Ten points are enough to count as another arrangement. The saved frames belong to the old
    // one, so putting windows back could place them wrongly.
    displays_.moveDisplay(1, Point{0, 10});
    lease->revokeRecoveryAuthority();
    EXPECT_EQ(ax_.windowFrame(a)->origin.x, 1920) << "not moved back";
}

// Moves made under an earlier arrangement are given up when the arrangement changed before the
// next recovery; moves under the arrangement still in force go back at the close.
TEST_F(HostVirtualDisplayTest, ALaterRecoveryUnderAnotherArrangementGivesUpTheEarlierMoves) {
    struct Row {
        const char* name;
        bool changed;
    } rows[] = {{"arrangement unchanged", false}, {"arrangement changed in between", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
        ASSERT_TRUE(lease);
        const Rect firstFrom{{100, 100}, {800, 600}};
        auto first = window(501, firstFrom);
        ASSERT_EQ(lease->recoverWindows()().moved, 1);
        if (row.changed) displays_.moveDisplay(1, Point{0, 10});
        const Rect secondFrom{{200, 200}, {400, 300}};
        auto second = window(502, secondFrom);
        // The first window already lies on the virtual display, so only the second one is moved,
        // in both rows.
        ASSERT_EQ(lease->recoverWindows()().moved, 1);
        lease->revokeRecoveryAuthority();
        EXPECT_EQ(*ax_.windowFrame(second), secondFrom) << "moved under the arrangement in force";
        if (row.changed) {
            EXPECT_EQ(ax_.windowFrame(first)->origin.x, 1920) << "given up";
        } else {
            EXPECT_EQ(*ax_.windowFrame(first), firstFrom);
        }
    }
}

// Windows go back before the primary role moves, in either direction, while the arrangement is
// still the one they were moved under.
TEST_F(HostVirtualDisplayTest, WindowsGoBackBeforeThePrimaryRoleMoves) {
    struct Row {
        const char* name;
        bool startsAsleep;  // the built-in display, when the session starts
        // In the second row the virtual display is already primary and the built-in one sits at x
        // -1920, so -1800 is a point on the built-in display.
        Rect from;
    } rows[] = {{"virtual display promoted", false, Rect{{100, 100}, {800, 600}}},
                {"primary role given back", true, Rect{{-1800, 100}, {800, 600}}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        if (row.startsAsleep) sleepBuiltIn();
        auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
        ASSERT_TRUE(lease);
        const auto id = lease->displayID();
        auto moved = window(501, row.from);
        ASSERT_EQ(lease->recoverWindows()().moved, 1);
        displays_.setAsleep(1, !row.startsAsleep);
        aSecondLater();
        lease->currentState()();
        // Putting the sleeping display to the opposite of its start moves the role: to the virtual
        // display in the first row, away from it in the second. Without this check the window
        // could be back for some other reason.
        ASSERT_EQ(displays_.mainDisplayID() == id, !row.startsAsleep) << "the primary role moved";
        EXPECT_EQ(*ax_.windowFrame(moved), row.from);
    }
}

// The session queue reads the state 30 times a second; a window recovery held up by a slow
// application must not hold it up too. The read gives the stored state at once, and the next
// read after the recovery does the work that was skipped.
TEST_F(HostVirtualDisplayTest, StateReadDoesNotWaitForAWindowRecovery) {
    sleepBuiltIn();
    auto selection = HostVirtualDisplay::makeSelection(request(Mode::automatic));
    ASSERT_TRUE(selection.lease);
    const auto id = selection.lease->displayID();
    ASSERT_EQ(selection.state, (RemoteDisplayState{Mode::solo, Status::ready}));
    window(501, Rect{{-1800, 100}, {800, 600}});
    std::promise<void> entered, gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> answered{false};
    std::once_flag once;
    ax_.setHook([&](const SimulatedAccessibility::Request& call) {
        // Only the first listing of windows is held up; later ones pass, so the hook cannot stall
        // the rest of the test.
        if (call.kind != SimulatedAccessibility::Request::Kind::read || call.name != "AXWindows") return;
        std::call_once(once, [&] {
            entered.set_value();
            // The wait has a limit so that a state read stuck behind the recovery gives a failed
            // check and not a deadlock, since the gate is opened only after that read returns.
            opened.wait_for(std::chrono::seconds(1));  // the application takes its time
            answered = true;
        });
    });
    std::thread recovery([&] { selection.lease->recoverWindows()(); });
    entered.get_future().wait();
    displays_.setAsleep(1, false);  // work for the refresh: the primary role goes back
    aSecondLater();
    const auto state = selection.lease->currentState()();
    // Taken before the gate opens. Afterwards the hook may set answered at any moment, and the
    // check would no longer tell whether the read had waited.
    const bool duringRecovery = !answered;
    gate.set_value();
    recovery.join();
    EXPECT_TRUE(duringRecovery) << "the read waited for the recovery";
    EXPECT_EQ(state, (RemoteDisplayState{Mode::solo, Status::ready})) << "the stored state";
    // No further second passes before this read. The one that was turned away must therefore not
    // count as a refresh, or this would still give the stored solo state.
    EXPECT_EQ(selection.lease->currentState()(), (RemoteDisplayState{Mode::extended, Status::ready}));
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_NE(displays_.mainDisplayID(), id);
}

TEST_F(HostVirtualDisplayTest, WindowRecoveryNeedsAccessibilityAndReadableWindows) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    auto a = window(501, Rect{{100, 100}, {800, 600}});
    ax_.setTrusted(false);
    // The three refusals differ in their results. Missing permission has its own status, an
    // application that cannot be read gives no windows to count, and a window that can be read but
    // not moved counts as one left behind.
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::permissionRequired}));
    ax_.setTrusted(true);
    ax_.setRefusal(501, AXErrorCode::cannotComplete);
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::unavailable}));
    ax_.setRefusal(501, std::nullopt);
    ax_.setSettable(a, "AXPosition", false);
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 1, HostWindowRecoveryStatus::unavailable}));
    EXPECT_EQ(ax_.windowFrame(a)->origin.x, 100);
}

TEST_F(HostVirtualDisplayTest, WindowWhosePositionCannotBeSetGetsItsSizeBack) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    const Rect from{{0, 40}, {3000, 700}};
    auto wide = window(501, from);
    // The window is too wide for the display, so recovery has to change its size as well as its
    // position. When the position fails, the width must return to 3000, or the window would stay
    // shrunk at its old place.
    ax_.failWrite(wide, "AXPosition", AXErrorCode::cannotComplete);
    EXPECT_EQ(lease->recoverWindows()(), (HostWindowRecoveryResult{0, 1, HostWindowRecoveryStatus::unavailable}));
    EXPECT_EQ(*ax_.windowFrame(wide), from);
}

TEST_F(HostVirtualDisplayTest, ResizeInPlaceWithinTheRequestedSides) {
    auto lease = HostVirtualDisplay::makeLease(2732, 2048, 60);
    ASSERT_TRUE(lease);
    const auto id = lease->displayID();
    // The longer requested side, 2732, limits both width and height, so a turned screen fits
    // although its height exceeds the original 2048. In points it becomes 1024 by 1366. One step
    // beyond, 2734, is refused on either side.
    EXPECT_TRUE(lease->resize()(2048, 2732));
    EXPECT_EQ(displays_.displayBounds(id).size, (Size{1024, 1366}));
    EXPECT_FALSE(lease->resize()(2734, 2048));
    EXPECT_FALSE(lease->resize()(2048, 2734));
    EXPECT_EQ(displays_.virtualDisplays().size(), 1u);
}

// Two sessions on threads of their own: state reads, window recovery, revocation and the last
// reference dropped on a worker, all against the one process-wide lock.
TEST_F(HostVirtualDisplayTest, SessionsOnSeveralThreads) {
    for (int i = 0; i < 4; ++i) window(501 + i, Rect{{100.0 * i, 100}, {800, 600}});
    displays_.setQueueFactory(nullptr);  // the displays' own queues on the pool
    auto first = HostVirtualDisplay::makeLease(2732, 2048, 60);
    auto second = HostVirtualDisplay::makeLease(1920, 1080, 60);
    ASSERT_TRUE(first && second);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Each thread holds its own reference, so the first lease outlives the move into the dropper
    // below for as long as its threads still run.
    for (auto lease : {first, second}) {
        threads.emplace_back([lease, &stop] {
            while (!stop) lease->currentState()();
        });
        threads.emplace_back([lease, &stop] {
            while (!stop) lease->recoverWindows()();
        });
    }
    std::thread ticker([&] {
        // Twenty steps of half a second make ten seconds, enough for the reading threads to get
        // past the refresh limit several times and not just return the stored state.
        for (int i = 0; i < 20; ++i) displays_.pause(std::chrono::milliseconds(500));
    });
    ticker.join();
    first->revokeRecoveryAuthority();
    std::thread dropper([lease = std::move(first)]() mutable { lease.reset(); });
    // Set after the dropper has started, so the first session is revoked and loses a reference
    // while its readers and recoveries are still running.
    stop = true;
    for (auto& thread : threads) thread.join();
    dropper.join();
    // The joined threads have given up their references, so this ends the second session and the
    // checks below see the displays with no lease left.
    second.reset();
    EXPECT_EQ(displays_.liveVirtualDisplays(), 0);
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), builtIn);
}

}  // namespace
}  // namespace kavri
