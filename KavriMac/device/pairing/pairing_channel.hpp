#pragma once

#include "core/queue.hpp"
#include "platform/network/network_connection.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kavri {

// Carries pairing frames over one plain TCP connection, for either role: starts it, reads whole
// frames one after another, writes frames, keeps one re-armable time-out and closes once. It
// checks only the frame length; the protocol is its driver's.
//
// Everything runs on `queue`: the driver calls every member there and every callback comes
// there. Work the channel schedules holds it weakly, so a channel its driver dropped stops.
class PairingChannel : public std::enable_shared_from_this<PairingChannel> {
public:
    static constexpr double stepSeconds = 10;
    // How long the user has to read or type the code.
    static constexpr double codeSeconds = 120;

    using Completion = std::function<void()>;

    static std::shared_ptr<PairingChannel> make(std::shared_ptr<NetworkConnection> connection,
                                                std::shared_ptr<Queue> queue);
    ~PairingChannel();

    // Set before start(); dropped when the channel closes.
    std::function<void()> onReady;
    // One whole frame: the two length bytes, then the body.
    std::function<void(std::vector<std::uint8_t>)> onMessage;
    // Called once, when the channel closes (unless the driver cleared it first).
    std::function<void()> onClose;
    std::function<void()> onTimeout;

    // Arms the 10-second time-out and starts the connection.
    void start();
    // Replaces any pending time-out with one `seconds` from now. The time-out only reports.
    void arm(double seconds);
    // Writes one whole frame. After close() the frame and the completion are dropped; the
    // completion runs only once the system took the bytes without error.
    void send(std::vector<std::uint8_t> frame, Completion completion = nullptr);
    // Safe to call any number of times, also from inside a callback.
    void close();

    bool closed() const { return closed_; }

private:
    PairingChannel(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<Queue> queue);

    void stateChanged(const ConnectionState& state);
    void readHeader();
    void readBody(std::vector<std::uint8_t> header, std::size_t length);

    std::shared_ptr<NetworkConnection> connection_;
    std::shared_ptr<Queue> queue_;
    bool closed_ = false;
    TimerHandle timeout_;
};

}  // namespace kavri
