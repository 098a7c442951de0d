/*
 * Follows a device's resize request through the session to a display, an encoder and a new
 * "ready". The session first tries the lease's in-place resize; when that refuses, it asks the
 * selection provider for another display and gives the old lease back once capture has moved. The
 * fixture records each of these steps, and tests hold capture or background work back with
 * runsCapture and runsBackground to catch the session halfway. A ping sent behind the requests,
 * once answered, shows that they were read while the work itself was still held.
 */
#include <gtest/gtest.h>

#include <map>

#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// A session whose leases are counted: which display each made lease stands for, how often its
// in-place resize ran, and whether it was given back. Each lease's display is on the simulated
// Mac at the size asked, and an in-place resize gives it the new size, as a virtual display's
// mode change does. Every capture on a display makes one stand-in encoder at the stream's size.
class PipelineResizeTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        session->configureDisplaySelectionProvider([this](const HostDisplayRequest& request) {
            asked.push_back(request);
            // The request is already in the list, so the first one gives 77 and the second 78; the
            // tests rely on these numbers.
            const std::uint32_t id = 77 + static_cast<std::uint32_t>(asked.size()) - 1;
            // The display is put on the simulated Mac before its lease is handed out, so that
            // capture finds it there.
            place(id, request.width, request.height);
            // The state callback reads leaseState at each call, so a test can change what a lease
            // reports after it was made.
            auto lease = std::make_shared<HostDisplayLease>(
                id, [this] { return leaseState; },
                nullptr, nullptr, nullptr,
                [this, id](int width, int height) {
                    // Noted before the outcome is known, so refused attempts count as well. A
                    // refusal leaves the display at its old size.
                    inPlace.push_back({id, width, height});
                    if (resizesInPlace) place(id, width, height);
                    return resizesInPlace;
                },
                [this, id] { ++released[id]; });
            return HostDisplaySelection{lease, {RemoteDisplayMode::extended, RemoteDisplayStatus::ready}};
        });
        // Comes after the provider is set, so that even the first device gets a counted lease.
        listen();
    }

    void place(std::uint32_t id, int width, int height) {
        // An id that is already there gets the new size, which is how an in-place resize shows.
        // Entries are not taken out on release; only the counter in released tells that a lease
        // was given back.
        screens[id] = {width, height};
        using Display = SimulatedDisplays::Display;
        std::vector<Display> displays{Display{1, Rect{{0, 0}, {1920, 1080}}}};
        // Leased displays stand in a row to the right of the 1920 wide main display, ordered by
        // id: 77 at x = 1920 and, if 77 is 1180 wide, 78 at x = 3100. The whole list is rebuilt
        // each time, so a changed width moves those after it.
        double x = 1920;
        for (const auto& [display, size] : screens) {
            displays.push_back(Display{display, Rect{{x, 0}, {double(size.first), double(size.second)}}});
            x += size.first;
        }
        SimulatedDisplays::shared().setDisplays(displays, 1);
    }

    // A device streaming from display 77 at 1180 x 820.
    TestDevice& streaming() {
        auto& seated = helloDevice("resolution-v3=1180x820");
        EXPECT_TRUE(runUntil([&] { return readied(seated); }));
        return seated;
    }
    static std::size_t encoders() { return StandInEncoder::prepared().size(); }
    bool prepared(std::size_t count) {
        // Waits for at least this many, so a test that allows no further encoder has to settle and
        // compare the exact count.
        return runUntil([&] { return encoders() >= count; });
    }
    static Control::VideoSize preparedSize(std::size_t index) {
        auto made = StandInEncoder::prepared().at(index);
        return Control::VideoSize{made.width, made.height};
    }
    bool logged(const std::string& line) const {
        // The whole line has to match, prefix included; part of a message is not enough.
        return std::find(logs.begin(), logs.end(), "com.quendrall.kavri/host-session: " + line) != logs.end();
    }

    struct InPlace {
        std::uint32_t display;
        int width, height;
    };
    std::vector<HostDisplayRequest> asked;
    std::vector<InPlace> inPlace;
    // Reading with [] adds a zero entry, so empty() proves "nothing released" only in a test that
    // has not looked up an id before.
    std::map<std::uint32_t, int> released;
    std::map<std::uint32_t, std::pair<int, int>> screens;
    bool resizesInPlace = true;
    // What every lease reports of its display.
    RemoteDisplayState leaseState{RemoteDisplayMode::extended, RemoteDisplayStatus::ready};
};

TEST_F(PipelineResizeTest, ResizeToTheSizeInUseResendsReadyOnly) {
    auto& seated = streaming();
    seated.send(Control::resize(1180, 820));
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::ready).size() == 2; }));
    // The second "ready" may come before other work the request set off; settling gives an
    // unwanted encoder or display time to show up.
    settle();
    EXPECT_EQ(encoders(), 1u);
    EXPECT_TRUE(inPlace.empty());
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(PipelineResizeTest, InPlaceResizeKeepsTheLeaseAndDisplay) {
    auto& seated = streaming();
    seated.send(Control::resize(820, 1180));
    // Encoder 0 belongs to the first stream, so the one made for the resize is at index 1.
    ASSERT_TRUE(prepared(2));
    EXPECT_EQ(preparedSize(1), (Control::VideoSize{820, 1180}));
    ASSERT_EQ(inPlace.size(), 1u);
    EXPECT_EQ(inPlace[0].width, 820);
    EXPECT_EQ(inPlace[0].height, 1180);
    EXPECT_EQ(asked.size(), 1u) << "no new display";
    EXPECT_TRUE(logged("Host resize to 820x1180 replacedDisplay=false"));
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::ready).size() == 2; }));
    EXPECT_EQ(seated.received(Control::Kind::ready)[1].x, 820);
    EXPECT_EQ(seated.received(Control::Kind::ready)[1].y, 1180);
    EXPECT_EQ(capturedDisplay(), 77u);
    EXPECT_TRUE(released.empty());
}

TEST_F(PipelineResizeTest, NewDisplayIsUsedAndTheOldOneGoesOnlyOnceCaptureRunsThere) {
    resizesInPlace = false;
    auto& seated = streaming();
    // Held back only after the first stream runs on 77, so that just the move to 78 is stuck.
    runsCapture = false;
    seated.send(Control::resize(1600, 1000));
    ASSERT_TRUE(prepared(2));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], (HostDisplayRequest{1600, 1000, 60, RemoteDisplayMode::automatic}));
    EXPECT_EQ(preparedSize(1), (Control::VideoSize{1600, 1000}));
    EXPECT_TRUE(logged("Host resize to 1600x1000 replacedDisplay=true"));
    // The new encoder exists by now but capture does not run on 78 yet. Releasing 77 here would
    // take away the display still being captured.
    settle();
    EXPECT_EQ(released[77], 0) << "kept while capture moves";
    EXPECT_EQ(capturedDisplay(), 77u);
    runsCapture = true;
    ASSERT_TRUE(runUntil([&] { return released[77] == 1; }));
    EXPECT_EQ(capturedDisplay(), 78u);
    EXPECT_EQ(released[78], 0);
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::ready).size() == 2; }));
    // After the move the session holds the lease of 78 alone, so closing has to give that one
    // back.
    seated.close();
    ASSERT_TRUE(runUntil([&] { return released[78] == 1; }));
}

TEST_F(PipelineResizeTest, ResizeBeforeCaptureRunsWaitsAndOnlyTheNewestWaits) {
    runsCapture = false;
    auto& seated = helloDevice("resolution-v3=1180x820");
    ASSERT_TRUE(prepared(1));
    seated.send(Control::resize(1000, 700));
    seated.send(Control::resize(900, 600));
    // The pong proves that both resizes were read while capture was held, so the single encoder
    // below means they wait and not that they are still on their way.
    seated.ping();
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
    EXPECT_EQ(encoders(), 1u) << "waits for capture";
    runsCapture = true;
    ASSERT_TRUE(prepared(2));
    // 1180x820 was the first stream and 900x600 took the place of the waiting 1000x700, so the
    // second encoder is already at the newest size.
    EXPECT_EQ(preparedSize(1), (Control::VideoSize{900, 600}));
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::ready).size() == 2; }));
    settle();
    EXPECT_EQ(encoders(), 2u) << "the older request was replaced";
    EXPECT_EQ(seated.received(Control::Kind::ready)[1].x, 900);
}

TEST_F(PipelineResizeTest, RequestsDuringARunningResizeLeaveOnlyTheNewestWaiting) {
    auto& seated = streaming();
    // With background work held, 1000x700 is under way and cannot finish. 900x600 then waits until
    // 800x500 replaces it, which leaves encoders for 1180x820, 1000x700 and 800x500.
    runsBackground = false;
    seated.send(Control::resize(1000, 700));
    seated.send(Control::resize(900, 600));
    seated.send(Control::resize(800, 500));
    seated.ping();
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
    runsBackground = true;
    ASSERT_TRUE(prepared(2));
    EXPECT_EQ(preparedSize(1), (Control::VideoSize{1000, 700}));
    ASSERT_TRUE(prepared(3));
    EXPECT_EQ(preparedSize(2), (Control::VideoSize{800, 500}));
    ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::ready).size() == 3; }));
    settle();
    EXPECT_EQ(encoders(), 3u);
    // Two in-place calls for three requests: the replaced one did not reach the display at all.
    EXPECT_EQ(inPlace.size(), 2u);
}

TEST_F(PipelineResizeTest, DisplayWorkThatEndsAfterTheCloseIsDropped) {
    resizesInPlace = false;
    auto& seated = streaming();
    runsBackground = false;
    seated.send(Control::resize(1600, 1000));
    seated.ping();
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::pong).empty(); }));
    seated.close();
    // The close has to be complete before background work goes on, so that the new display is made
    // for a pipeline that is already gone.
    ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == 1; }));
    runsBackground = true;
    ASSERT_TRUE(runUntil([&] { return released[78] == 1; })) << "the new display goes at once";
    // Exactly once: the close gives 77 back, and the late display work must not do so again.
    EXPECT_EQ(released[77], 1);
    EXPECT_EQ(encoders(), 1u);
}

// The lease's display state is read 30 times a second; only a change is adopted, and it goes to
// the device in a "ready" of its own.
TEST_F(PipelineResizeTest, AChangedDisplayStateIsAdoptedAndSentOnce) {
    auto& seated = streaming();
    // About 15 reads of an unchanged state, which must not add to the one "ready" from the start.
    advance(0.5);
    EXPECT_EQ(seated.received(Control::Kind::ready).size(), 1u) << "nothing changed";
    leaseState = {RemoteDisplayMode::extended, RemoteDisplayStatus::primaryUnavailable};
    advance(0.5);
    // Again about 15 reads, all but the first of the changed state finding nothing new, so exactly
    // one further "ready" is expected.
    ASSERT_EQ(seated.received(Control::Kind::ready).size(), 2u);
    EXPECT_TRUE(CapabilityList::contains(seated.received(Control::Kind::ready)[1].text,
                                         "display-status-v1=primary-unavailable"));
}

}  // namespace
}  // namespace kavri::testing
