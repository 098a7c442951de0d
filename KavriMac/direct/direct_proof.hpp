#pragma once

#include "core/uuid_text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// The device's proof of which enrolled device it is, and the host identity it is told in the
// ready; both travel as capability tokens.
struct DirectProof {
    static constexpr std::size_t messageBytes = 51;

    // The proof label, the device id and the host id, each id as its 16 raw bytes.
    static std::vector<std::uint8_t> message(const Uuid& clientID, const Uuid& hostID);
    // "direct-proof-v1=" and the Base64 HMAC-SHA256; throws "Invalid direct key" for a key
    // that is not 32 bytes.
    static std::string feature(std::span<const std::uint8_t> key, const Uuid& clientID, const Uuid& hostID);
    // True only for exactly one proof token carrying the expected code. Never throws.
    static bool verify(std::string_view features, const Uuid& clientID, const Uuid& hostID,
                       std::span<const std::uint8_t> key);
    // "host-id-v1=" and the lower-case identity.
    static std::string hostIDFeature(const Uuid& hostID);
    // The one host identity token's value, in either case.
    static std::optional<Uuid> hostID(std::string_view features);
};

}  // namespace kavri
