/*
 * Checks, over a real loopback TLS connection, that a host which ends a session still gets its
 * reason to the device. The fixture listens on the local machine, connects a device peer, and
 * makes the pipeline when the host's peer reports ready. The device answers its own readiness with
 * a hello and records what arrives, control messages apart from other headers. Set-up ends once
 * "ready" has come back, so a test starts from a working session. The sockets are real, so tests
 * wait in runUntil() for a condition while the queue's clock is moved by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/host/host_encoder_cleanup.hpp"
#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/input/mac_system_actions.hpp"
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/network/network_listener.hpp"
#include "tests/platform/network/loopback.hpp"

namespace kavri::testing {
namespace {

WireHeader video(std::size_t size, std::uint32_t sequence) {
    return WireHeader(WireHeader::Kind::video, false, static_cast<std::int64_t>(size), sequence, 0, VideoCodec::h264);
}

// A pipeline on a real loopback TLS connection, with the device's side as a plain peer.
class PipelineFailureNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto parameters = SecureTransport::parameters(key_);
        // Listens on the local machine alone. Port 0 lets the system choose a free port, which is
        // read back from port() below once the listener has reported a state.
        parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
        listener_ = NetworkListener::make(parameters, 0, loop_.io);
        std::optional<ListenerState> state;
        listener_->setStateHandler([&state](const ListenerState& next) { state = next; });
        listener_->setNewConnectionHandler([this](std::shared_ptr<NetworkConnection> connection) {
            auto peer = Peer::make(connection, loop_.queue, false);
            // The callback holds the peer so that it lives until makePipeline() stores it in the
            // fixture and the pipeline.
            peer->onReady = [this, peer] { makePipeline(peer); };
            peer->start();
        });
        listener_->start(loop_.queue);
        ASSERT_TRUE(loop_.runUntil([&] { return state.has_value(); }));
        // The handler writes to the local `state` by reference, so it has to go before this
        // function returns; a later report would write to a variable that no longer exists.
        listener_->setStateHandler(nullptr);

        auto connection =
            NetworkConnection::make({"127.0.0.1", *listener_->port()}, SecureTransport::parameters(key_), loop_.io);
        device_ = Peer::make(connection, loop_.queue, false);
        // The hello waits until the device's side of the connection is ready.
        device_->onReady = [this] { device_->send(helloMessage()); };
        device_->onFrame = [this](const WireHeader& header, std::vector<std::uint8_t> payload) {
            if (header.kind() == WireHeader::Kind::control) {
                controls_.push_back(Control::decode(payload));
            } else {
                received_.push_back(header);
            }
        };
        device_->onClose = [this](std::exception_ptr) { deviceClosed_ = true; };
        device_->start();
        ASSERT_TRUE(loop_.runUntil([&] { return readied(); }));
    }

    void TearDown() override {
        // Both pointers are checked because a failed assertion in SetUp can leave them unset.
        if (device_) device_->close();
        if (pipeline_) pipeline_->close();
        listener_->cancel();
        // A closing host may hold its connection for up to a second, so two seconds of queue time
        // are let pass and the remaining work settles. This happens before the pipeline and the
        // peer are dropped.
        loop_.queue->advance(2);
        loop_.settle();
        pipeline_.reset();
        hostPeer_.reset();
        SimulatedEvents::shared().reset();
    }

    static Control helloMessage() {
        Control hello(Control::Kind::hello, 1920, 1080);
        hello.features = "input-only-v1";
        return hello;
    }

    void makePipeline(const std::shared_ptr<Peer>& peer) {
        // No capture queue is set, as the hello asks for input only and no screen stream starts.
        HostSessionEnvironment environment;
        environment.queue = loop_.queue;
        environment.main = loop_.queue;
        environment.background = loop_.queue;
        environment.userInitiated = loop_.queue;
        environment.encoderCleanup = loop_.queue;
        environment.screenRecordingPermitted = [] { return true; };
        HostPipeline::Setup setup;
        // Kept beside the pipeline so that a test can send frames from the host's side and hand it
        // a frame as if one had arrived.
        hostPeer_ = peer;
        setup.peer = peer;
        setup.environment = std::make_shared<const HostSessionEnvironment>(std::move(environment));
        setup.input = std::make_unique<InputSink>();
        setup.systemActions = std::make_unique<MacSystemActions>(*loop_.queue, *loop_.queue, *loop_.queue);
        setup.encoderCleanup = HostEncoderCleanup::make(2, loop_.queue);
        setup.history = std::make_shared<MacClipboardHistory>(loop_.queue, nullptr);
        pipeline_ = std::make_shared<HostPipeline>(std::move(setup));
        pipeline_->begin();
    }

    bool readied() const {
        for (const auto& control : controls_) {
            if (control.kind == Control::Kind::ready) return true;
        }
        return false;
    }
    std::vector<Control> failures() const {
        std::vector<Control> found;
        for (const auto& control : controls_) {
            if (control.kind == Control::Kind::failure) found.push_back(control);
        }
        return found;
    }

    Loopback loop_;
    std::vector<std::uint8_t> key_ = std::vector<std::uint8_t>(32, 0x6B);
    std::shared_ptr<NetworkListener> listener_;
    std::shared_ptr<HostPipeline> pipeline_;
    // The host's side of the connection, which the pipeline owns.
    std::shared_ptr<Peer> hostPeer_;
    std::shared_ptr<Peer> device_;
    std::vector<Control> controls_;
    std::vector<WireHeader> received_;
    bool deviceClosed_ = false;
};

// A device whose stream stalls learns why: the failure notice goes out behind the large frame
// still being written, ahead of the video waiting behind it, and the connection ends after it.
TEST_F(PipelineFailureNoticeTest, TheNoticeFollowsAFrameStillBeingWritten) {
    // 16 × 1,048,576 = 16,777,216 bytes, meant to be more than the connection takes in one go, so
    // that this frame is still being written when the session ends below.
    std::vector<std::uint8_t> large(16u << 20, 0x5A);
    hostPeer_->send(video(large.size(), 1), large);
    hostPeer_->send(video(1000, 2), std::vector<std::uint8_t>(1000, 0x33));
    // An acknowledgement of nothing the host sent ends the session, in the same turn.
    auto deliver = hostPeer_->onFrame;
    ASSERT_TRUE(deliver);
    // Sequence 9 acknowledges nothing, since the frames sent were 1 and 2. The handler is called
    // through a copy because the session ends inside this very call, and the running function must
    // outlive any change to the peer's own handler.
    deliver(WireHeader(WireHeader::Kind::acknowledgement, false, 0, 9, 0, VideoCodec::h264), {});
    EXPECT_TRUE(hostPeer_->isClosed()) << "closed at once on the host's side";

    // Either outcome ends the wait, so a connection that closes without a notice fails on the next
    // line instead of waiting for the notice.
    ASSERT_TRUE(loop_.runUntil([&] { return !failures().empty() || deviceClosed_; }));
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_EQ(failures()[0].code, 0);
    ASSERT_EQ(received_.size(), 1u) << "the waiting video is dropped";
    // The large frame did arrive, so the notice neither cut it off nor replaced it.
    EXPECT_EQ(received_[0].sequence(), 1u);
    // The device keeps its side open; the host lets go within a second.
    loop_.queue->advance(1.0);
    // Moving the clock makes the host let go, but the close still has to cross the real socket
    // before the device sees it.
    EXPECT_TRUE(loop_.runUntil([&] { return deviceClosed_; }));
}

}  // namespace
}  // namespace kavri::testing
