#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// Standard Base64 with padding. Decoding is strict: only the canonical text of some bytes is
// accepted (no white space, no missing padding, no stray bits in the last character).
struct Base64 {
    static std::string encode(std::span<const std::uint8_t> bytes);
    static std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
};

}  // namespace kavri
