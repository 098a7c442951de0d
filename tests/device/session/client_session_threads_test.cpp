#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "KavriMac/device/session/video_playout.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/media/four_cc.hpp"
#include "tests/device/session/encoded_frames.hpp"
#include "tests/device/session/production_sessions.hpp"
#include "tests/media/codec/marker_painter.hpp"

namespace kavri::testing {
namespace {

// Host and device on production queues, the host capturing the simulated screen itself, the
// decode lanes on their own strands, the display on another: everything crosses threads. The
// device decodes synchronously or asynchronously.
class ClientSessionThreadsTest : public ::testing::TestWithParam<bool> {};

// Shows each picture on the display's own queue as it arrives, keeping its marker under the
// sessions' lock.
class DisplayOnItsQueue : public ClientVideoObserver {
public:
    DisplayOnItsQueue(ProductionSessions& sessions, std::vector<std::uint32_t>& markers, std::shared_ptr<Queue> display)
        : sessions_(sessions), markers_(markers), display_(std::move(display)) {}

    void picture(std::shared_ptr<PixelBuffer> picture, std::uint64_t generation, VideoFrameTraceToken,
                 Acknowledge acknowledge) override {
        display_->post([&sessions = sessions_, &markers = markers_, display = display_, playout = playout_, picture,
                        generation, acknowledge = std::move(acknowledge)]() mutable {
            playout->offer({std::move(picture), generation, std::move(acknowledge)}, display->now());
            if (auto shown = playout->refresh(display->now())) {
                std::lock_guard guard(sessions.lock);
                markers.push_back(markerOf(*shown->buffer).value_or(0));
                sessions.changed.notify_all();
            }
        });
    }

private:
    ProductionSessions& sessions_;
    std::vector<std::uint32_t>& markers_;
    const std::shared_ptr<Queue> display_;
    const std::shared_ptr<VideoPlayout> playout_ =
        std::make_shared<VideoPlayout>(VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0));
};

INSTANTIATE_TEST_SUITE_P(Decoding, ClientSessionThreadsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Asynchronous" : "Synchronous";
                         });

TEST_P(ClientSessionThreadsTest, StreamsAcrossTheProductionQueuesAndStopsCleanly) {
    constexpr std::size_t pictures = 20;
    SimulatedDisplays::shared().reset();
    SimulatedScreen::shared().reset();
    SimulatedScreen::shared().setFramePainter(
        [](PixelBuffer& frame, std::uint64_t number) { paintMarker(frame, static_cast<std::uint32_t>(number + 1)); });
    // H.264 keeps the sanitised run quick: this Mac has no HEVC encoder.
    SimulatedCodecs::setHardwareEncoderMissing(VideoCodecType::hevc, true);
    std::vector<std::uint32_t> markers;
    ProductionSessions sessions;
    ASSERT_TRUE(sessions.startHost(std::chrono::seconds(20)));

    auto display = std::make_shared<AsioQueue>("display", sessions.pool.context());
    auto& client = sessions.client;
    client->configureNativeVideoSize(640, 360);
    client->configureAsynchronousVideoDecoding(GetParam());
    auto video = std::make_shared<DisplayOnItsQueue>(sessions, markers, display);
    client->setVideoObserver(video);
    sessions.connect();
    ASSERT_TRUE(sessions.waitFor(std::chrono::seconds(60), [&] { return markers.size() >= pictures; }));
    {
        std::lock_guard guard(sessions.lock);
        // In order, never back; a capture that comes late is sent again as a repeat, so one
        // picture may show twice.
        for (std::size_t i = 1; i < pictures; ++i) EXPECT_GE(markers[i], markers[i - 1]);
        EXPECT_GT(markers[pictures - 1], markers[0]);
    }
    sessions.stop();
    std::promise<void> displayed;
    display->post([&] { displayed.set_value(); });
    displayed.get_future().wait();
    SimulatedScreen::shared().reset();
    SimulatedCodecs::reset();
}

}  // namespace
}  // namespace kavri::testing
