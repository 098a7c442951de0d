#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavri {

// Lower-case hexadecimal text of some bytes, two digits a byte.
inline std::string hexLower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

}  // namespace kavri
