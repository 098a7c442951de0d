#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/peer.hpp"
#include "core/queue.hpp"

namespace boost::asio {
class io_context;
}

namespace kavri::testing {

// A device as a host sees it: a Peer in the client role over real TLS that says hello, sends
// input, pings and acknowledgements, and records everything the host sends. Lives on its own
// queue, like a real device.
class TestDevice {
public:
    // `io` (the sockets' context, or none for the process's pool) and `queue` must outlive it.
    TestDevice(std::shared_ptr<Queue> queue, std::uint16_t port, std::vector<std::uint8_t> key,
               boost::asio::io_context* io = nullptr);
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    // On the device's queue from here on.
    void connect();
    void hello(const std::string& features, std::optional<std::int64_t> framesPerSecond = std::nullopt,
               const std::string& text = {});
    void send(const Control& control);
    void ping();
    void acknowledge(std::uint32_t sequence);
    void frame(const WireHeader& header, const std::vector<std::uint8_t>& payload = {});
    void close();

    // Answers every video frame with its acknowledgement.
    bool acknowledgesVideo = true;
    // Set before connect(): TLS other than the loopback route's with the key, and whether the
    // negotiated suite must be the direct route's.
    std::optional<NetworkParameters> parameters;
    bool requiresDirectSuite = false;

    bool isReady() const { return ready_; }
    bool isClosed() const { return closed_; }
    // The close's error text; empty for an orderly close.
    const std::string& closeError() const { return closeError_; }
    const std::vector<Control>& controls() const { return controls_; }
    const std::vector<WireHeader>& videos() const { return videos_; }
    // The payloads of videos(), in the same order.
    const std::vector<std::vector<std::uint8_t>>& videoPayloads() const { return videoPayloads_; }
    const std::vector<std::pair<WireHeader, std::vector<std::uint8_t>>>& audio() const { return audio_; }
    std::vector<Control> received(Control::Kind kind) const;

    // A hello's device identity token.
    static std::string identity(const Uuid& id, DeviceKind kind);

private:
    std::shared_ptr<Queue> queue_;
    std::uint16_t port_;
    std::vector<std::uint8_t> key_;
    boost::asio::io_context* io_;
    std::shared_ptr<Peer> peer_;
    bool ready_ = false;
    bool closed_ = false;
    std::string closeError_;
    std::vector<Control> controls_;
    std::vector<WireHeader> videos_;
    std::vector<std::vector<std::uint8_t>> videoPayloads_;
    std::vector<std::pair<WireHeader, std::vector<std::uint8_t>>> audio_;
};

}  // namespace kavri::testing
