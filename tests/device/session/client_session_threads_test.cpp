#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>

#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <thread>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/device/session/video_playout.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/media/four_cc.hpp"
#include "tests/device/session/encoded_frames.hpp"
#include "tests/media/codec/marker_painter.hpp"

namespace kavri::testing {
namespace {

// Host and device on the production queues of the process's pool, the host capturing the
// simulated screen itself, the decode lanes on their own strands, the display on another:
// everything crosses threads.
TEST(ClientSessionThreadsTest, StreamsAcrossTheProductionQueuesAndStopsCleanly) {
    constexpr std::size_t pictures = 20;
    SimulatedDisplays::shared().reset();
    SimulatedScreen::shared().reset();
    SimulatedScreen::shared().setFramePainter(
        [](PixelBuffer& frame, std::uint64_t number) { paintMarker(frame, static_cast<std::uint32_t>(number + 1)); });
    // H.264 keeps the sanitised run quick: this Mac has no HEVC encoder.
    SimulatedCodecs::setHardwareEncoderMissing(VideoCodecType::hevc, true);
    // A pool of the test's own, so its threads (and OpenSSL's state in them) end with the test.
    IoPool pool(4);
    auto& io = pool.context();
    auto hostQueue = std::make_shared<AsioQueue>("orbitlane.kavri.host", io);
    HostSessionEnvironment environment;
    environment.queue = hostQueue;
    environment.main = std::make_shared<AsioQueue>("test.main", io);
    environment.background = std::make_shared<AsioQueue>("test.background", io);
    environment.limit = std::make_shared<AsioQueue>("test.limit", io);
    environment.encoderCleanup = std::make_shared<AsioQueue>("test.cleanup", io);
    environment.io = &io;
    environment.capture = std::make_shared<AsioQueue>("test.capture", io);
    environment.screenRecordingPermitted = [] { return true; };
    auto host = HostSession::make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);

    std::mutex lock;
    std::condition_variable changed;
    bool listening = false;
    std::vector<std::uint32_t> markers;
    host->setOnStatus([&](const SessionStatistics& statistics) {
        std::lock_guard guard(lock);
        if (statistics.status == "연결 대기 중") listening = true;
        changed.notify_all();
    });
    const auto key = SecureTransport::randomKey();
    boost::asio::io_context probeContext;
    boost::asio::ip::tcp::acceptor probe(probeContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    host->start(Pairing(randomUuid(), "Mac", "127.0.0.1", port, key));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return listening; }));
    }

    auto display = std::make_shared<AsioQueue>("display", io);
    auto playout = std::make_shared<VideoPlayout>(VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0));
    ClientSessionEnvironment clientEnvironment;
    clientEnvironment.queue = std::make_shared<AsioQueue>("orbitlane.kavri.client", io);
    clientEnvironment.makeLaneQueue = [&io] { return std::make_shared<AsioQueue>("orbitlane.kavri.client.video", io); };
    clientEnvironment.io = &io;
    auto client = ClientSession::make(clientEnvironment);
    client->configureNativeVideoSize(640, 360);
    client->onVideo = [&, display, playout](std::shared_ptr<PixelBuffer> picture, std::uint64_t generation,
                                            ClientSession::Acknowledge acknowledge) {
        display->post([&, playout, picture, generation, acknowledge = std::move(acknowledge)]() mutable {
            playout->offer({std::move(picture), generation, std::move(acknowledge)}, display->now());
            if (auto shown = playout->refresh(display->now())) {
                std::lock_guard guard(lock);
                markers.push_back(markerOf(*shown->buffer).value_or(0));
                changed.notify_all();
            }
        });
    };
    client->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", port, key));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return markers.size() >= pictures; }));
        for (std::size_t i = 1; i < pictures; ++i) EXPECT_GT(markers[i], markers[i - 1]);
    }
    client->stop();
    host->stop();
    // The host reports its stop on its queue; the status callback holds this test's locals.
    for (const auto& queue : {client->queue(), std::shared_ptr<Queue>(hostQueue)}) {
        std::promise<void> drained;
        queue->post([&] { drained.set_value(); });
        drained.get_future().wait();
    }
    host->setOnStatus(nullptr);
    std::promise<void> displayed;
    display->post([&] { displayed.set_value(); });
    displayed.get_future().wait();
    SimulatedScreen::shared().reset();
    SimulatedCodecs::reset();
}

}  // namespace
}  // namespace kavri::testing
