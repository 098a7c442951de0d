#pragma once

#include "platform/network/network_parameters.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kavri {

// The direct route's TLS: every enrolled device's key at once, suite 0xCCAC only.
struct DirectTLS {
    static constexpr std::uint16_t suite = 0xCCAC;

    // Keys in list order; throws "Invalid direct keys" for more than 8, a key that is not 32
    // bytes, or a key given twice. An empty list gives a listener no device can finish with.
    static NetworkParameters parameters(const std::vector<std::vector<std::uint8_t>>& keys);
    // Whether an established connection negotiated "trelmox/1" and 0xCCAC.
    static bool accepts(const std::optional<TlsMetadata>& metadata);
};

}  // namespace kavri
