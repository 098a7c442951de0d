#pragma once

#include <cstdint>

namespace kavri {

// Status codes of the codec layer: 0 for success, negative platform-style codes otherwise.
struct CodecStatus {
    static constexpr std::int32_t ok = 0;
    static constexpr std::int32_t propertyNotSupported = -12900;
    static constexpr std::int32_t parameterError = -12902;
    static constexpr std::int32_t invalidSession = -12903;
    static constexpr std::int32_t allocationFailed = -12904;
    static constexpr std::int32_t encoderNotFound = -12908;
    static constexpr std::int32_t frameEncodeFailed = -12911;
    static constexpr std::int32_t converterUnavailable = -50;
};

}  // namespace kavri
