/*
 * Converts UUIDs to and from text and makes random ones. The upper-case text is made from Boost's
 * lower-case form, while parsing is done by hand so that only the hyphenated 36-character form
 * passes.
 */
#include "core/uuid_text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cctype>

namespace kavri {

std::string uuidLowerText(const Uuid& id) { return boost::uuids::to_string(id); }

std::string uuidText(const Uuid& id) {
    std::string text = uuidLowerText(id);
    // Through unsigned char, since toupper is undefined for most negative values.
    for (char& character : text) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return text;
}

std::optional<Uuid> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid id{};
    // Counts hexadecimal digits, not bytes: an even digit fills the high half of its byte, an odd
    // one the low half. "a7" stores 0xa0, then 0xa7.
    std::size_t byte = 0;
    for (std::size_t index = 0; index < 36; ++index) {
        char character = text[index];
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (character != '-') return std::nullopt;
            continue;
        }
        int value;
        if (character >= '0' && character <= '9') value = character - '0';
        else if (character >= 'a' && character <= 'f') value = character - 'a' + 10;
        else if (character >= 'A' && character <= 'F') value = character - 'A' + 10;
        else return std::nullopt;
        id.data[byte / 2] = static_cast<std::uint8_t>(byte % 2 == 0 ? value << 4 : id.data[byte / 2] | value);
        ++byte;
    }
    return id;
}

Uuid randomUuid() {
    // One generator per thread, so callers share no state and need no lock.
    thread_local boost::uuids::random_generator generator;
    return generator();
}

}  // namespace kavri
