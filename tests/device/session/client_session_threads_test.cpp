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
#include "tests/device/session/encoded_frames.hpp"

namespace kavri::testing {
namespace {

// Hands the host pipeline real encoded frames, on the session queue, as soon as it starts.
class ReplayCapture : public HostCapturePreparation {
public:
    ReplayCapture(std::shared_ptr<Queue> queue, const std::vector<EncodedFrame>& frames) : queue_(std::move(queue)), frames_(frames) {}
    void prepare(const Request&, Output output, StartedHandler started, FailedHandler) override {
        auto frames = frames_;
        queue_->post([started] { started(Started{}); });
        // At a display's pace: this host sends what it is given, and the device's window is 16.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            timers_.push_back(queue_->after(0.05 + 0.02 * static_cast<double>(i), [output, frame = frames[i], i] {
                output(frame.payload, i == 0, frame.timestamp);
            }));
        }
    }
    void stop() override {
        for (auto& timer : timers_) timer->cancel();
    }

private:
    std::shared_ptr<Queue> queue_;
    const std::vector<EncodedFrame>& frames_;
    std::vector<TimerHandle> timers_;
};

// Host and device on the production queues of the process's pool, the decode lanes on their own
// strands, the display on another: everything crosses threads.
TEST(ClientSessionThreadsTest, StreamsAcrossTheProductionQueuesAndStopsCleanly) {
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 20);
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
    environment.makeCapture = [hostQueue, &frames] { return std::make_shared<ReplayCapture>(hostQueue, frames); };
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
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return markers.size() == frames.size(); }));
        for (std::size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(markers[i], i + 1);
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
}

}  // namespace
}  // namespace kavri::testing
