#pragma once

#include "KavriMac/device/pairing/pair_fields.hpp"
#include "KavriMac/device/pairing/pair_secrets.hpp"
#include "KavriMac/device/pairing/pair_wire.hpp"
#include "core/calendar_date.hpp"

#include <optional>
#include <string>

namespace kavri {

// The host's half of one pairing attempt: consumes the device's frames and the code the user
// typed, and answers what the driver must do. No input, output or clock.
class DirectPairingHost {
public:
    enum class State { hello, reveal, code, done, terminal };

    static constexpr int maximumWrongCodes = 3;

    // Throws "Invalid host pairing input".
    DirectPairingHost(const Uuid& id, std::string name, std::string os, ByteView privateKey, ByteView nonce,
                      CalendarDate pairedAt);

    // The frame sent to a connection turned away while another attempt runs.
    static std::vector<std::uint8_t> busyReply();

    DirectPairingOutputs receive(ByteView frame);
    DirectPairingOutputs userEntered(std::string_view code);
    DirectPairingOutputs abort(DirectPairingFailure failure);

    State state() const { return state_; }
    int wrongCodes() const { return wrongCodes_; }

private:
    DirectPairingOutputs receiveMessage(const PairMessage& message);
    DirectPairingOutputs end(DirectPairingOutputs outputs);

    State state_ = State::hello;
    Uuid id_;
    std::string name_;
    std::string os_;
    PairKeys keys_;
    CalendarDate pairedAt_;
    std::optional<PairWire::Identity> client_;
    std::optional<Bytes> commitment_;
    std::optional<PairSecrets> secrets_;
    int wrongCodes_ = 0;
};

// The 120 seconds in which the host takes pairing attempts, one at a time; it closes after a
// success, the fifth failure or the deadline. Times are the caller's clock in seconds.
class DirectPairingWindow {
public:
    enum class Admission { accepted, busy, closed };

    static constexpr double length = 120;
    static constexpr int maximumFailures = 5;

    explicit DirectPairingWindow(double openedAt) : deadline_(openedAt + length) {}

    Admission admit(double now);
    bool isOpen(double now);
    void finish(bool success, double now);

    bool active() const { return active_; }
    int aborted() const { return aborted_; }

private:
    double deadline_;
    bool active_ = false;
    int aborted_ = 0;
    bool closed_ = false;
};

}  // namespace kavri
