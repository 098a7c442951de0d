/*
 * Plays the client side of a connection on loopback and records what the host sends. connect()
 * builds the connection, hooks up the handlers and starts the peer; arriving frames are then
 * sorted by kind into lists that tests read. The sending methods use peer_ unchecked, so connect()
 * must come first, while close() and the destructor also work without it. State is plain members
 * with no lock, so calls and handlers belong on the device's queue.
 */
#include "tests/support/test_device.hpp"

#include "KavriMac/wire/device_identity.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "platform/network/network_connection.hpp"

namespace kavri::testing {

TestDevice::TestDevice(std::shared_ptr<Queue> queue, std::uint16_t port, std::vector<std::uint8_t> key,
                       boost::asio::io_context* io)
    : queue_(std::move(queue)), port_(port), key_(std::move(key)), io_(io) {}

// The handlers hold a bare `this`, so they are cleared before close(); otherwise a late event
// could write into a destroyed device.
TestDevice::~TestDevice() {
    if (peer_) {
        peer_->onReady = nullptr;
        peer_->onFrame = nullptr;
        peer_->onClose = nullptr;
        peer_->close();
    }
}

void TestDevice::connect() {
    NetworkEndpoint endpoint{"127.0.0.1", port_};
    // Parameters set by the test replace those derived from the key.
    auto chosen = parameters ? *parameters : SecureTransport::parameters(key_);
    auto connection = io_ ? NetworkConnection::make(endpoint, chosen, *io_) : NetworkConnection::make(endpoint, chosen);
    peer_ = Peer::make(connection, queue_, requiresDirectSuite);
    // The handlers are cleared before this device goes, so `this` stays valid inside them.
    peer_->onReady = [this] { ready_ = true; };
    peer_->onFrame = [this](const WireHeader& header, std::vector<std::uint8_t> payload) {
        switch (header.kind()) {
        case WireHeader::Kind::control:
            controls_.push_back(Control::decode(payload));
            break;
        case WireHeader::Kind::video:
            videos_.push_back(header);
            videoPayloads_.push_back(std::move(payload));
            // Acknowledged only after header and payload are both stored, so the two lists stay in
            // step.
            if (acknowledgesVideo) acknowledge(header.sequence());
            break;
        case WireHeader::Kind::audio:
            audio_.emplace_back(header, std::move(payload));
            break;
        default:
            break;
        }
    };
    peer_->onClose = [this](std::exception_ptr error) {
        closed_ = true;
        closeError_ = errorText(error);
    };
    // Comes last, so no event can arrive before its handler is set.
    peer_->start();
}

void TestDevice::hello(const std::string& features, std::optional<std::int64_t> framesPerSecond,
                       const std::string& text) {
    Control message(Control::Kind::hello, 1920, 1080, 0, false, text);
    // An empty string leaves the field as constructed instead of assigning an empty list.
    if (!features.empty()) message.features = features;
    message.framesPerSecond = framesPerSecond;
    send(message);
}

void TestDevice::send(const Control& control) { peer_->send(control); }

void TestDevice::ping() { send(Control(Control::Kind::ping)); }

void TestDevice::acknowledge(std::uint32_t sequence) {
    // The sequence tells the host which frame is meant; the codec is h264 here whatever the video
    // used.
    frame(WireHeader(WireHeader::Kind::acknowledgement, false, 0, sequence, 0, VideoCodec::h264));
}

void TestDevice::frame(const WireHeader& header, const std::vector<std::uint8_t>& payload) {
    peer_->send(header, payload);
}

void TestDevice::close() {
    if (peer_) peer_->close();
}

std::vector<Control> TestDevice::received(Control::Kind kind) const {
    std::vector<Control> matching;
    for (const auto& control : controls_)
        if (control.kind == kind) matching.push_back(control);
    return matching;
}

std::string TestDevice::identity(const Uuid& id, DeviceKind kind) { return DeviceIdentity{id, kind}.feature(); }

}  // namespace kavri::testing
