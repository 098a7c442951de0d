#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/wire/capability.hpp"

#include "KavriMac/direct/direct_crypto.hpp"
#include "KavriMac/direct/direct_labels.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"

namespace kavri {
namespace {

// The value of the only token starting with `name` and "=", or nothing when there is none or
// more than one.
std::optional<std::string_view> soleToken(std::string_view features, std::string_view name) {
    std::optional<std::string_view> value;
    std::size_t count = 0;
    while (!features.empty()) {
        std::size_t end = features.find(';');
        std::string_view piece = features.substr(0, end);
        features = end == std::string_view::npos ? std::string_view{} : features.substr(end + 1);
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
            value = piece.substr(name.size() + 1);
            ++count;
        }
    }
    if (count != 1) return std::nullopt;
    return value;
}

std::vector<std::uint8_t> code(std::span<const std::uint8_t> key, const Uuid& clientID, const Uuid& hostID) {
    return DirectCrypto::hmacSha256(key, DirectProof::message(clientID, hostID), DirectCrypto::directFailure);
}

}  // namespace

std::vector<std::uint8_t> DirectProof::message(const Uuid& clientID, const Uuid& hostID) {
    std::vector<std::uint8_t> bytes(DirectLabels::proof.begin(), DirectLabels::proof.end());
    bytes.insert(bytes.end(), clientID.begin(), clientID.end());
    bytes.insert(bytes.end(), hostID.begin(), hostID.end());
    return bytes;
}

std::string DirectProof::feature(std::span<const std::uint8_t> key, const Uuid& clientID, const Uuid& hostID) {
    if (key.size() != 32) throw KavriError::invalid("Invalid direct key");
    return std::string(Capability::directProof) + "=" + Base64::encode(code(key, clientID, hostID));
}

bool DirectProof::verify(std::string_view features, const Uuid& clientID, const Uuid& hostID,
                         std::span<const std::uint8_t> key) {
    if (key.size() != 32) return false;
    auto token = soleToken(features, Capability::directProof);
    if (!token) return false;
    // Any text of the right bytes is a proof, also one with the unused bits of its last character set.
    auto received = Base64::decode(*token, Base64::UnusedBits::ignored);
    if (!received || received->size() != 32) return false;
    try {
        return DirectCrypto::equal(*received, code(key, clientID, hostID));
    } catch (const KavriError&) {
        return false;  // the library failed: no proof is taken without a code to compare
    }
}

std::string DirectProof::hostIDFeature(const Uuid& hostID) {
    return std::string(Capability::hostID) + "=" + uuidLowerText(hostID);
}

std::optional<Uuid> DirectProof::hostID(std::string_view features) {
    auto token = soleToken(features, Capability::hostID);
    if (!token) return std::nullopt;
    return parseUuid(*token);
}

}  // namespace kavri
