/*
 * Checks fields taken from pairing messages and builds an attempt's key pair, turning missing or
 * malformed input into a KavriError.
 */
#include "KavriMac/device/pairing/pair_fields.hpp"

#include "KavriMac/direct/direct_peer.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

Bytes pairField(const std::optional<std::string>& text, std::size_t bytes) {
    // Base64's strict decoder takes only the canonical text, so a re-encoding would match.
    std::optional<Bytes> decoded;
    // Missing text and text that fails to decode both leave the result empty, so one check covers
    // them and a wrong length.
    if (text) decoded = Base64::decode(*text);
    if (!decoded || decoded->size() != bytes) throw KavriError::invalid("Invalid pairing field");
    return std::move(*decoded);
}

bool isPairNameLength(const std::string& name) { return !name.empty() && name.size() <= DirectPeer::maximumNameBytes; }

DirectPairingFailure abortReason(const PairMessage& message) {
    auto reason = message.reason ? directPairingFailureFromString(*message.reason) : std::nullopt;
    if (!reason) throw KavriError::invalid("Invalid pairing abort");
    return *reason;
}

// In this list the names mean the parameters, not the fields they hide.
PairKeys::PairKeys(ByteView privateKey, ByteView nonce)
    : privateKey(privateKey.begin(), privateKey.end()),
      publicKey(PairSecrets::publicKey(privateKey)),
      nonce(nonce.begin(), nonce.end()) {}

}  // namespace kavri
