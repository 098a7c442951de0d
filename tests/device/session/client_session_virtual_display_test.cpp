/*
 * Runs one end-to-end case: a client connects with a native size of 640 by 400, the host makes a
 * virtual display for it, and pictures flow until the client stops and the display is given back.
 * SetUp() prepares the shared simulated screen and displays before the host session starts to
 * listen. connect() builds the client on the device queue, and streamUntil() then moves all the
 * clocks together while pictures arrive. Each shown picture adds to `sizes` and `markers`, which
 * is how the loop and the test see progress.
 */
#include <gtest/gtest.h>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/displays/host_virtual_display.hpp"
#include "platform/capture/simulated_capture_stream.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/display/simulated_displays.hpp"
#include "tests/device/session/connection_record.hpp"
#include "tests/device/session/encoded_frames.hpp"
#include "tests/device/session/immediate_display.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tests/media/codec/marker_painter.hpp"

namespace kavri::testing {
namespace {

// The device session against the host session over loopback TLS, streaming from a virtual
// display that the host's display selection made for it: the pipeline's own capture of the
// simulated Mac, the real encoder and decoder, every queue manual on one virtual clock.
class ClientVirtualDisplayTest : public SessionTest {
protected:
    ClientVirtualDisplayTest() { usesStandInEncoder = false; }

    void SetUp() override {
        displays.reset();
        // Display work goes onto a manual queue of its own, so the factory has to be in place
        // before SessionTest::SetUp() and the first selection.
        displays.setQueueFactory([this](std::string) { return displayQueue; });
        UserDefaults::setStandard(std::make_shared<MemoryUserDefaults>());
        SimulatedScreen::shared().reset();
        SimulatedScreen::shared().setFramePainter(
            [](PixelBuffer& frame, std::uint64_t number) { paintMarker(frame, static_cast<std::uint32_t>(number)); });
        SessionTest::SetUp();
        // The provider is set before listen(), so that a client cannot connect while the session
        // still lacks it.
        session->configureDisplaySelectionProvider(&HostVirtualDisplay::makeSelection);
        listen();
    }

    // The first pump runs what stop() queued while the client still exists, and the second what
    // its destruction left behind. The shared screen and displays are reset last, after both
    // sessions have let go of them. `client` is null if a test failed before connect().
    void TearDown() override {
        if (client) client->stop();
        pump();
        client.reset();
        pump();
        SessionTest::TearDown();
        SimulatedScreen::shared().reset();
        displays.reset();
    }

    void connect(int width, int height) {
        ClientSessionEnvironment environment;
        environment.queue = deviceQueue;
        environment.io = &io;
        environment.makeLaneQueue = [this] {
            // A new lane starts at the device queue's present time. Lanes advance by the same
            // steps afterwards, so one made late still agrees with the other clocks.
            lanes.push_back(std::make_shared<ManualQueue>(deviceQueue->now()));
            return lanes.back();
        };
        client = ClientSession::make(environment);
        client->configureNativeVideoSize(width, height);
        client->setDesktopObserver(desktop);
        client->setConnectionObserver(connection);
        client->setVideoObserver(display);
        client->connect(Pairing(randomUuid(), "Test Mac", "127.0.0.1", port, key));
    }

    void pump() {
        turn(std::chrono::milliseconds(0));
        for (auto& lane : lanes) lane->run();
    }

    // A frame's time at once on every clock, until `done` holds. The clocks wait a little for a
    // picture first: the encoder and decoder work in real time, and virtual time racing ahead
    // of them on a loaded machine would read as a stalled stream.
    bool streamUntil(const std::function<bool()>& done) {
        // This limit is on the real clock: virtual time moves on even when nothing arrives, so it
        // could not tell a hang. Returning false lets the caller's assertion fail.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            const auto shown = markers.size();
            // Up to 20 rounds pass without moving virtual time; a new marker or a satisfied `done`
            // ends them early.
            for (int round = 0; round < 20 && markers.size() == shown && !done(); ++round) {
                turn(std::chrono::milliseconds(1));
                for (auto& lane : lanes) lane->run();
            }
            const double step = 1.0 / 60.0;
            hostQueue->advance(step);
            deviceQueue->advance(step);
            for (auto& lane : lanes) lane->advance(step);
            turn(std::chrono::milliseconds(1));
            for (auto& lane : lanes) lane->run();
        }
        return true;
    }

    std::uint32_t virtualDisplay() const {
        // The newest record counts, and 0 stands for no display, which the test rules out before
        // it compares ids.
        auto records = displays.virtualDisplays();
        return records.empty() ? 0 : records.back().id;
    }
    std::uint32_t capturedDisplay() const {
        auto stream = SimulatedScreen::shared().newestStream();
        return stream ? stream->filter().display.displayID : 0;
    }

    SimulatedDisplays& displays = SimulatedDisplays::shared();
    std::shared_ptr<ManualQueue> displayQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ClientSession> client;
    std::vector<std::shared_ptr<ManualQueue>> lanes;
    std::vector<RemoteDisplayState> states;
    // Records the host's display states into `states`.
    struct StateRecorder : ClientDesktopObserver {
        // Holds a reference, so `states` has to be declared before `desktop` and outlive it.
        explicit StateRecorder(std::vector<RemoteDisplayState>& into) : states(into) {}
        void displayState(const RemoteDisplayState& state, std::uint64_t) override { states.push_back(state); }
        std::vector<RemoteDisplayState>& states;
    };
    std::shared_ptr<StateRecorder> desktop = std::make_shared<StateRecorder>(states);
    std::shared_ptr<ConnectionRecord> connection = std::make_shared<ConnectionRecord>();
    // An alias into `connection`, which therefore has to be declared first.
    std::set<std::string>& hostCapabilities = connection->hostCapabilities;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::uint32_t> markers;
    std::shared_ptr<ImmediateDisplay> display =
        std::make_shared<ImmediateDisplay>(deviceQueue, [this](const VideoPlayout::Picture& shown) {
            sizes.emplace_back(shown.buffer->width(), shown.buffer->height());
            // A picture without a readable marker is recorded as 0, so it still counts as shown
            // but breaks the rising order if it follows another picture.
            markers.push_back(markerOf(*shown.buffer).value_or(0));
        });
};

TEST_F(ClientVirtualDisplayTest, StreamsFromAVirtualDisplaySizedForTheDeviceAndGivesItBack) {
    const auto before = displays.displays();
    connect(640, 400);
    ASSERT_TRUE(streamUntil([&] { return markers.size() >= 6; }));
    const auto id = virtualDisplay();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(displays.liveVirtualDisplays(), 1);
    EXPECT_EQ(capturedDisplay(), id);
    EXPECT_EQ(displays.displayBounds(id).size, (Size{320, 200})) << "half the pixels in points";
    EXPECT_TRUE(hostCapabilities.count("virtual-display-v1"));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (RemoteDisplayState{RemoteDisplayMode::extended, RemoteDisplayStatus::ready}));
    EXPECT_EQ(sizes.back(), std::make_pair(640, 400));
    // Strictly rising markers mean no picture was shown twice or out of order. Gaps are allowed,
    // since capture may skip frames.
    for (std::size_t i = 1; i < markers.size(); ++i) EXPECT_GT(markers[i], markers[i - 1]);

    // The display is given back only once capture on it has stopped.
    runsCapture = false;
    client->stop();
    ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == 1; }));
    settle();
    // The pipeline has closed but its stream still runs, so the display has to stay alive under
    // it.
    EXPECT_EQ(displays.liveVirtualDisplays(), 1);
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 1);
    runsCapture = true;
    // With capture running again the stream can end, and the display goes after it. The loop
    // serves here as well because its condition need not concern pictures.
    ASSERT_TRUE(streamUntil([&] { return displays.liveVirtualDisplays() == 0; }));
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 0);
    ASSERT_EQ(displays.displays().size(), before.size());
    EXPECT_EQ(displays.displays()[0].bounds, before[0].bounds);
    EXPECT_EQ(displays.mainDisplayID(), 1u);
}

}  // namespace
}  // namespace kavri::testing
