#pragma once

#include "KavriMac/device/pairing/pair_fields.hpp"
#include "KavriMac/device/pairing/pair_secrets.hpp"
#include "KavriMac/device/pairing/pair_wire.hpp"
#include "core/calendar_date.hpp"

#include <optional>
#include <string>

namespace kavri {

// The device's half of one pairing attempt: commits to its key, checks the host's hello,
// reveals its key, shows the code and confirms. No input, output or clock; started once.
class DirectPairingClient {
public:
    enum class State { initial, hello, done, terminal };

    // Throws "Invalid client pairing input".
    DirectPairingClient(const Uuid& id, std::string name, std::string kind, ByteView privateKey, ByteView nonce,
                        CalendarDate pairedAt);

    DirectPairingOutputs start();
    DirectPairingOutputs receive(ByteView frame);
    DirectPairingOutputs abort(DirectPairingFailure failure);

    State state() const { return state_; }

private:
    DirectPairingOutputs receiveMessage(const PairMessage& message);
    DirectPairingOutputs end(DirectPairingOutputs outputs);

    State state_ = State::initial;
    Uuid id_;
    std::string name_;
    std::string kind_;
    PairKeys keys_;
    CalendarDate pairedAt_;
    std::optional<PairWire::Identity> host_;
    std::optional<PairSecrets> secrets_;
};

}  // namespace kavri
