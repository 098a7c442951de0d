/*
 * Converts between bytes and padded Base64 text by packing three bytes, or four 6-bit values, into
 * a 24-bit group. Decoding is strict about length, alphabet and padding, and returns nullopt for
 * malformed text; the caller chooses whether nonzero bits hidden by padding are also refused.
 */
#include "core/base64.hpp"

#include <array>

namespace kavri {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, '=' included, so padding in a wrong place fails the
// lookup in decode.
constexpr std::array<int, 256> reverseAlphabet() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int index = 0; index < 64; ++index) table[static_cast<unsigned char>(alphabet[index])] = index;
    return table;
}
constexpr auto reverse = reverseAlphabet();

}  // namespace

std::string Base64::encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 5 bytes need 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        // The missing bytes count as zero. The single byte 0x4D gives the group 0x4D0000, whose
        // top two values are 19 and 16, so the text is "TQ==".
        std::uint32_t group = bytes[index] << 16;
        if (rest == 2) group |= bytes[index + 1] << 8;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> Base64::decode(std::string_view text, UnusedBits unusedBits) {
    // Empty text passes and decodes to an empty vector, not to nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        bool last = index + 4 == text.size();
        int padding = 0;
        // The third character counts as padding only if the fourth does, so "AB=C" has none and is
        // refused at its '='.
        if (last) padding = (text[index + 3] == '=') + (text[index + 3] == '=' && text[index + 2] == '=');
        std::uint32_t group = 0;
        for (int offset = 0; offset < 4; ++offset) {
            int value = 0;
            if (offset < 4 - padding) {
                value = reverse[static_cast<unsigned char>(text[index + offset])];
                if (value < 0) return std::nullopt;
            }
            // Padding shifts in zeros, so the real bytes keep their places in the group.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
        // Canonical text only: the bits the padding hides must be zero.
        bool strayBits = (padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0);
        // "TR==" gives the group 0x4D1000, whose low 16 bits are not zero. It is refused here, or
        // else decodes to 0x4D just as "TQ==" does.
        if (strayBits && unusedBits == UnusedBits::refused) return std::nullopt;
    }
    return bytes;
}

}  // namespace kavri
