#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// Standard Base64 with padding. Decoding is strict: no white space, no missing padding, and by
// default only the canonical text of some bytes (no stray bits in the last character).
struct Base64 {
    // What decoding does with the bits that the padding leaves unused.
    enum class UnusedBits { refused, ignored };

    static std::string encode(std::span<const std::uint8_t> bytes);
    static std::optional<std::vector<std::uint8_t>> decode(std::string_view text,
                                                           UnusedBits unusedBits = UnusedBits::refused);
};

}  // namespace kavri
