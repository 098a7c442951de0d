#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// Cuts of UTF-8 text that never split a user-perceived character (a grapheme cluster).
// Invalid UTF-8 is read with U+FFFD in place of each bad sequence.
struct GraphemeText {
    static std::size_t count(std::string_view text);
    // The first `clusters` characters.
    static std::string prefix(std::string_view text, std::size_t clusters);
    // The longest run of whole characters from the start whose UTF-8 form fits in `bytes`.
    static std::string prefixWithinBytes(std::string_view text, std::size_t bytes);
    // Every character in order, each as its own UTF-8 text.
    static std::vector<std::string> split(std::string_view text);
};

}  // namespace kavri
