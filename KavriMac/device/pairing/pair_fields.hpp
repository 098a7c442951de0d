#pragma once

#include "KavriMac/device/pairing/pair_message.hpp"
#include "KavriMac/device/pairing/pair_secrets.hpp"

#include <optional>
#include <string>

namespace kavri {

// A Base64 field that must hold exactly `bytes` bytes in canonical form; throws "Invalid
// pairing field" otherwise.
Bytes pairField(const std::optional<std::string>& text, std::size_t bytes);

bool isPairNameLength(const std::string& name);

// The reason of an abort message; throws "Invalid pairing abort" for none or an unknown one.
DirectPairingFailure abortReason(const PairMessage& message);

// One attempt's own X25519 key and nonce.
struct PairKeys {
    Bytes privateKey;
    Bytes publicKey;
    Bytes nonce;

    PairKeys() = default;
    // The sizes are the caller's to check; throws "Invalid pairing private key".
    PairKeys(ByteView privateKey, ByteView nonce);
};

// Runs one receive step of a machine: whatever fails leaves the attempt over and its secrets
// gone before the error is passed on.
template <typename State, typename Step>
DirectPairingOutputs endingOnError(State& state, std::optional<PairSecrets>& secrets, Step step) {
    try {
        return step();
    } catch (...) {
        state = State::terminal;
        secrets.reset();
        throw;
    }
}

}  // namespace kavri
