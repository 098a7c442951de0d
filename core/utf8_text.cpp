/*
 * Decodes UTF-8 with ICU one scalar at a time and stops at the first fault. The public checks
 * share this walk and differ only in which scalars they refuse. Empty input passes each check,
 * because the loop body never runs.
 */
#include "core/utf8_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kavri {
namespace {

// Walks the scalars of `bytes`; false at the first ill-formed sequence or refused scalar.
template <typename Refuses>
bool everyScalar(const std::uint8_t* bytes, std::size_t size, Refuses refuses) {
    const auto length = static_cast<std::int32_t>(size);
    for (std::int32_t index = 0; index < length;) {
        UChar32 point = 0;
        // U8_NEXT itself moves `index` past the sequence it read, hence no increment in the loop
        // header, and leaves `point` negative when the sequence is ill-formed.
        U8_NEXT(bytes, index, length, point);
        if (point < 0 || refuses(point)) return false;
    }
    return true;
}

const std::uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

bool Utf8Text::isWellFormed(std::span<const std::uint8_t> bytes) {
    return everyScalar(bytes.data(), bytes.size(), [](UChar32) { return false; });
}

bool Utf8Text::isWellFormed(std::string_view text) {
    return everyScalar(bytesOf(text), text.size(), [](UChar32) { return false; });
}

bool Utf8Text::isOneWord(std::string_view text, bool refuseSlash) {
    return everyScalar(bytesOf(text), text.size(),
                       [refuseSlash](UChar32 point) { return (refuseSlash && point == '/') || u_isUWhiteSpace(point); });
}

}  // namespace kavri
