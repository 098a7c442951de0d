#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavri {

// Checks of outside text by Unicode scalar: well-formed UTF-8, and one word with no Unicode
// white space (and, where a caller says so, no "/").
struct Utf8Text {
    static bool isWellFormed(std::span<const std::uint8_t> bytes);
    static bool isWellFormed(std::string_view text);
    // Well-formed, without white space, and without "/" when `refuseSlash`.
    static bool isOneWord(std::string_view text, bool refuseSlash = false);
};

}  // namespace kavri
