/*
 * Checks what a running session does with input, system actions, brightness, companion notices,
 * seats and virtual displays, as seen by the devices connected to it. A test listens, adds devices
 * through helloDevice(), waits for the answer to the hello, then sends controls and reads the
 * replies. Where something must not happen, a ping follows the requests: once its pong is back,
 * the messages before it have been handled, and what is absent can be counted. Clock, main queue
 * and background work are under the test's control, so a request can be held halfway.
 */
#include "KavriMac/displays/display_brightness.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// Counts over everything posted in the test so far, whichever device caused it.
int postedOfType(std::uint32_t type) {
    int count = 0;
    for (const auto& posted : SimulatedEvents::shared().posted())
        if (posted.event.type() == type) ++count;
    return count;
}

// The two key events share one notice, which carries the explaining text. The two system actions
// are answered one by one with the code alone, so 1 + 2 = 3 failures arrive. None of this ends the
// session.
TEST_F(SessionTest, WithoutAccessibilityInputIsRefusedWithOneNoticeAndSystemActionsWithOneEach) {
    SimulatedEvents::shared().setTrusted(false);
    listen();
    auto& seated = helloDevice("input-only-v1;mac-system-actions-v1");
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
    seated.send(Control(Control::Kind::key, 0, 0, 4, true));
    seated.send(Control(Control::Kind::key, 0, 0, 4, false));
    seated.send(Control(Control::Kind::systemAction, 0, 0, 0));
    seated.send(Control(Control::Kind::systemAction, 0, 0, 1));
    seated.ping();
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
    auto failures = seated.received(Control::Kind::failure);
    ASSERT_EQ(failures.size(), 3U);
    EXPECT_EQ(failures[0].code, Control::accessibilityCode);
    EXPECT_EQ(failures[0].text, "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.");
    for (int i : {1, 2}) {
        EXPECT_EQ(failures[i].code, Control::accessibilityCode);
        EXPECT_EQ(failures[i].text, "");
    }
    // The refused key reached no event of the system; the notice stands in its place.
    EXPECT_EQ(postedOfType(EventType::keyDown), 0);
    EXPECT_FALSE(seated.isClosed());
}

// While one device's input is recent, that of another is refused. A press refused this way must
// take its key-up with it, or the system would see a key released that was never pressed.
TEST_F(SessionTest, KeyRefusedByAdmissionLosesItsKeyUpAndTheNextPressPasses) {
    listen();
    auto& owner = helloDevice("input-only-v1");
    auto& other = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] {
        return !owner.received(Control::Kind::ready).empty() && !other.received(Control::Kind::ready).empty();
    }));
    owner.send(Control(Control::Kind::key, 0, 0, 7, true));
    owner.send(Control(Control::Kind::key, 0, 0, 7, false));
    owner.ping();
    ASSERT_TRUE(runUntil([&] { return !owner.received(Control::Kind::pong).empty(); }));
    // 0.1 s after the owner's input: refused; its key-up goes with it.
    hostQueue->advance(0.1);
    other.send(Control(Control::Kind::key, 0, 0, 9, true));
    // A refused button press holds back no key of its number.
    other.send(Control::button(1, true));
    other.ping();
    ASSERT_TRUE(runUntil([&] { return other.received(Control::Kind::pong).size() == 1; }));
    // Now 0.2 s have passed since the owner's input and the other device is admitted. The first
    // message below is still the key-up of the refused press of key 9, so it is dropped although
    // input is open again.
    hostQueue->advance(0.1);
    other.send(Control(Control::Kind::key, 0, 0, 9, false));
    other.send(Control(Control::Kind::key, 0, 0, 9, true));
    other.send(Control(Control::Kind::key, 0, 0, 9, false));
    other.send(Control(Control::Kind::key, 0, 0, 1, true));
    other.send(Control(Control::Kind::key, 0, 0, 1, false));
    other.ping();
    ASSERT_TRUE(runUntil([&] { return other.received(Control::Kind::pong).size() == 2; }));
    // Three presses passed: key 7 from the owner, then 9 and 1 from the other device, each with
    // its key-up. Had the left-over key-up of 9 gone through, there would be four key-ups.
    EXPECT_EQ(postedOfType(EventType::keyDown), 3);
    EXPECT_EQ(postedOfType(EventType::keyUp), 3);
    EXPECT_TRUE(owner.received(Control::Kind::failure).empty());
    EXPECT_TRUE(other.received(Control::Kind::failure).empty());
}

TEST_F(SessionTest, BrightnessIsAskedAndSetOnTheMainQueue) {
    listen();
    auto& seated = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
    seated.send(Control(Control::Kind::brightness, 0.25, 0, 0));
    // Nothing answers while the main queue stands still.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Written out by hand because runUntil() also runs the main queue, which has to stand still
    // here. The loop serves the network, the host's queue and the devices' queue for 200 ms,
    // enough for an answer that did not need the main queue to show itself.
    while (std::chrono::steady_clock::now() < giveUp) {
        // An I/O context that has run out of work stays stopped, and run_one_for() would return at
        // once without this restart.
        io.restart();
        io.run_one_for(std::chrono::milliseconds(2));
        hostQueue->run();
        deviceQueue->run();
    }
    EXPECT_TRUE(seated.received(Control::Kind::brightness).empty());
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::brightness).size() == 1; }));
    auto asked = seated.received(Control::Kind::brightness)[0];
    // A reference to the shared brightness, so the comparison after the second reply reads the
    // level as it stands then.
    auto& brightness = HostPipeline::sharedBrightness();
    EXPECT_EQ(asked.x, brightness.level);
    EXPECT_EQ(asked.code, static_cast<std::uint16_t>(brightness.method));
    // The last value tells the two requests apart: the one with 0 asked for the level, this one
    // with 1 sets it to 0.25.
    seated.send(Control(Control::Kind::brightness, 0.25, 0, 1));
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::brightness).size() == 2; }));
    auto set = seated.received(Control::Kind::brightness)[1];
    EXPECT_EQ(set.x, brightness.level);
    // Where the display's brightness cannot be set, a reply still comes, but its level need not
    // follow the request.
    if (brightness.method != DisplayBrightness::Method::unsupported) {
        EXPECT_NEAR(set.x, 0.25, 0.01);
    }
}

// Code 0 tells a device that it is alone, and code 1 that another is connected, with that device's
// kind as the text. The pad gets three notices in all: alone, joined by the phone, and alone again
// once the phone has left.
TEST_F(SessionTest, CompanionNoticesNameTheOtherDeviceOnce) {
    listen();
    auto& pad = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPad) + ";input-only-v1");
    ASSERT_TRUE(runUntil([&] { return pad.received(Control::Kind::companion).size() == 1; }));
    EXPECT_EQ(pad.received(Control::Kind::companion)[0].code, 0);
    auto& phone = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPhone) + ";input-only-v1");
    // Both sides are waited for, as the pad is told about the phone and the phone about the pad in
    // separate messages.
    ASSERT_TRUE(runUntil([&] {
        return pad.received(Control::Kind::companion).size() == 2 && phone.received(Control::Kind::companion).size() == 1;
    }));
    EXPECT_EQ(pad.received(Control::Kind::companion)[1].code, 1);
    EXPECT_EQ(pad.received(Control::Kind::companion)[1].text, "iPhone");
    EXPECT_EQ(phone.received(Control::Kind::companion)[0].text, "iPad");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().devices.size(), 2U);
    // Two devices are connected, but both asked for input only, so no screen counts as connected.
    EXPECT_FALSE(statuses.back().screenConnected);
    phone.close();
    ASSERT_TRUE(runUntil([&] { return pad.received(Control::Kind::companion).size() == 3; }));
    EXPECT_EQ(pad.received(Control::Kind::companion)[2].code, 0);
    EXPECT_EQ(statuses.back().devices.size(), 1U);
}

// Two input devices fit side by side. A third takes the place of the one that came first, which
// learns the reason from the replaced code, while the second stays connected.
TEST_F(SessionTest, AThirdDeviceEvictsTheOldestInputDevice) {
    listen();
    auto& oldest = helloDevice("input-only-v1;handoff-v1");
    ASSERT_TRUE(runUntil([&] { return !oldest.received(Control::Kind::ready).empty(); }));
    auto& second = helloDevice("input-only-v1");
    // Each device is waited for before the next one joins, which fixes who is the oldest.
    ASSERT_TRUE(runUntil([&] { return !second.received(Control::Kind::ready).empty(); }));
    auto& third = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !oldest.received(Control::Kind::failure).empty(); }));
    EXPECT_EQ(oldest.received(Control::Kind::failure)[0].code, Control::replacedCode);
    ASSERT_TRUE(runUntil([&] { return !third.received(Control::Kind::ready).empty(); }));
    EXPECT_FALSE(second.isClosed());
    EXPECT_EQ(closedPipelines.size(), 1U);
}

TEST_F(SessionTest, WindowRecoveryRunsOneAtATimeAndCapsItsCounts) {
    int recoveries = 0;
    session->configureDisplayProvider([&](int, int, int) {
        // The lease stands for display 77, and its last argument is the function run for a window
        // recovery. It returns 10000, above the cap, and 3, below it, so the reply shows both
        // cases.
        return std::make_shared<HostDisplayLease>(
            77, nullptr, nullptr, [&] {
                ++recoveries;
                return HostWindowRecoveryResult{10000, 3, HostWindowRecoveryStatus::complete};
            });
    });
    // The number has to be that of the lease, so that capture finds the display the lease names.
    withVirtualDisplay(77);
    listen();
    auto& seated = helloDevice("resolution-v3=1180x820;display-windows-v1");
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
    EXPECT_EQ(SimulatedScreen::shared().newestStream()->filter().display.displayID, 77U);
    auto ready = seated.received(Control::Kind::ready)[0].text;
    EXPECT_NE(ready.find(";virtual-display-v1;"), std::string::npos);
    EXPECT_NE(ready.find("display-mode-v1=extended;display-status-v1=ready"), std::string::npos);
    EXPECT_NE(ready.find(";display-windows-v1"), std::string::npos);
    // Holds background work back, so the first recovery is still pending when the second request
    // comes in. The pong then shows that both requests were taken in during that time.
    runsBackground = false;
    seated.send(Control(Control::Kind::display, 0, 0, Control::bringWindowsCode));
    seated.send(Control(Control::Kind::display, 0, 0, Control::bringWindowsCode));
    seated.ping();
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
    runsBackground = true;
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::display).empty(); }));
    // Gives a second reply, should one be on its way, the time to arrive before the replies are
    // counted.
    settle();
    auto replies = seated.received(Control::Kind::display);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(replies[0].code, Control::windowRecoveryReplyCode);
    // 10000 is cut to 8192 in the reply, while 3 passes unchanged.
    EXPECT_EQ(replies[0].x, 8192);
    EXPECT_EQ(replies[0].y, 3);
    EXPECT_EQ(replies[0].text, "complete");
    // The mark is gone with the reply: the next request is served.
    seated.send(Control(Control::Kind::display, 0, 0, Control::bringWindowsCode));
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::display).size() == 2; }));
    EXPECT_EQ(recoveries, 2);
}


// The device's mode decides whether the provider is asked at all, and the lease it returns decides
// what the device is told. Without a lease, a wish for an extended display falls back to
// mirroring. With a lease made from an id alone, "solo" gets the extended display but is told that
// the primary role is unavailable.
TEST_F(SessionTest, LeaseProviderAdapterDecidesModeAndStatus) {
    struct Row {
        const char* name;
        std::string mode;  // the hello's display-mode token, empty for none
        bool lease;
        bool asked;
        std::string state;
    };
    std::vector<Row> rows = {
        {"mirror never asks", "mirror", true, false, "display-mode-v1=mirror;display-status-v1=ready"},
        {"solo with a lease", "solo", true, true, "display-mode-v1=extended;display-status-v1=primary-unavailable"},
        {"automatic with a lease", "", true, true, "display-mode-v1=extended;display-status-v1=ready"},
        {"no lease", "extended", false, true, "display-mode-v1=mirror;display-status-v1=virtual-unavailable"},
    };
    withVirtualDisplay(41);
    listen();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<HostDisplayRequest> asked;
        bool gives = row.lease;
        // Replaced for each row, before the row's device joins, so that `asked` and the answer
        // belong to this row. The provider is not passed a mode, so a fixed one fills the record
        // and only the sizes and the rate are checked.
        session->configureDisplayProvider([&asked, gives](int width, int height, int fps) {
            asked.push_back({width, height, fps, RemoteDisplayMode::automatic});
            return gives ? std::make_shared<HostDisplayLease>(41) : nullptr;
        });
        std::string features = "resolution-v3=1180x820";
        if (!row.mode.empty()) features += ";display-mode-v1=" + row.mode;
        auto& seated = helloDevice(features);
        ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
        auto ready = seated.received(Control::Kind::ready)[0].text;
        EXPECT_NE(ready.find(row.state), std::string::npos) << ready;
        // The feature needs both the question and a lease. In the mirror row a lease could be had,
        // but nobody asks for it, so the feature must be missing there.
        EXPECT_EQ(ready.find("virtual-display-v1") != std::string::npos, row.lease && row.asked);
        ASSERT_EQ(asked.size(), row.asked ? 1U : 0U);
        if (row.asked) {
            EXPECT_EQ(asked[0].width, 1180);
            EXPECT_EQ(asked[0].height, 820);
            EXPECT_EQ(asked[0].framesPerSecond, 60);
        }
        seated.close();
        // Waits for the pipeline to end, so that the next row's device does not join beside this
        // one. Both lists grow by one with each row and are equal again once this row's device is
        // gone.
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == devices.size(); }));
    }
}


// Both rounds deliver the same failure of the same action; what differs is the three seconds of
// silence before it. A silent device has its pending action cancelled, so the late result must
// produce no notice, yet the session itself stays open.
TEST_F(SessionTest, SilenceCancelsAPendingSystemActionWhoseLateFailureIsNotReported) {
    listen();
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        // Emptied for each round, so that entry 0 below is this round's report and not the one
        // already used.
        appsReports.clear();
        auto& seated = helloDevice("input-only-v1;mac-system-actions-v1");
        ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
        seated.send(Control(Control::Kind::systemAction, 0, 0, 0));
        ASSERT_TRUE(runUntil([&] { return appsReports.size() == 1; }));
        if (silent) advance(3.0);
        // The test finishes the action by hand with a failure, which lets it place the result
        // after the silence.
        appsReports[0](false);
        seated.ping();
        ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
        auto failures = seated.received(Control::Kind::failure);
        if (silent) {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1U);
            EXPECT_EQ(failures[0].code, Control::systemActionUnavailableCode);
            EXPECT_EQ(failures[0].text, "");
        }
        EXPECT_FALSE(seated.isClosed());
        seated.close();
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == devices.size(); }));
    }
}

}  // namespace
}  // namespace kavri::testing
