#pragma once

#include "core/uuid_text.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The secrets of one pairing attempt, derived from an X25519 agreement and the transcript of
// both identities, keys and nonces.
struct PairSecrets {
    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t nonceBytes = 16;

    Bytes transcript;  // SHA-256 of the transcript
    std::string code;  // six decimal digits
    Bytes key;         // the pairing key both sides store
    Bytes confirm;     // the HMAC key of the two confirmations

    // The six transcript values always go in device-then-host order, whichever side calls.
    // Throws "Invalid pairing key agreement" for a key the agreement rejects or an all-zero
    // shared secret.
    static PairSecrets derive(ByteView privateKey, ByteView peerPublic, const Uuid& clientID, const Uuid& hostID,
                              ByteView clientPublic, ByteView hostPublic, ByteView clientNonce, ByteView hostNonce);

    Bytes mac(std::string_view role) const;
    bool verify(ByteView mac, std::string_view role) const;

    // The X25519 public key of a 32-byte private key; throws "Invalid pairing private key".
    static Bytes publicKey(ByteView privateKey);
    // SHA-256 of the public key followed by the nonce.
    static Bytes commitment(ByteView publicKey, ByteView nonce);
    // The code text of a 32-bit number: its last six decimal digits, leading zeros kept.
    static std::string sixDigits(std::uint32_t number);
    // Equality in time that does not depend on where the first difference lies.
    static bool constantTimeEqual(ByteView a, ByteView b);

    bool operator==(const PairSecrets&) const = default;
};

}  // namespace kavri
