/*
 * Packs whole characters greedily into pieces under a byte limit.
 */
#include "KavriMac/device/values/text_delivery.hpp"

#include "KavriMac/wire/grapheme_text.hpp"

namespace kavri {

std::vector<std::string> TextDelivery::chunks(std::string_view text, long limit) {
    if (limit <= 0 || text.empty()) return {};
    auto bound = static_cast<std::size_t>(limit);
    std::vector<std::string> pieces;
    std::string current;
    for (auto& character : GraphemeText::split(text)) {
        if (character.size() > bound) return {};
        // With limit 4, "abc" followed by a two-byte character starts a new piece, as 3 + 2
        // exceeds 4. The check above ensures that no empty piece is pushed.
        if (current.size() + character.size() > bound) {
            pieces.push_back(std::move(current));
            current.clear();
        }
        current += character;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace kavri
