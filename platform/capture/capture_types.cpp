/*
 * Turns a rectangle into a dictionary of four integers and back; a round trip gives the rectangle
 * with each part rounded to a whole number.
 */
#include "platform/capture/capture_types.hpp"

#include <cmath>

namespace kavri {

MediaValue rectDictionary(const Rect& rect) {
    MediaDictionary dictionary;
    // Halves round away from zero: an x of 10.5 is stored as 11, -10.5 as -11.
    dictionary.set("X", static_cast<std::int64_t>(std::llround(rect.origin.x)));
    dictionary.set("Y", static_cast<std::int64_t>(std::llround(rect.origin.y)));
    dictionary.set("Width", static_cast<std::int64_t>(std::llround(rect.size.width)));
    dictionary.set("Height", static_cast<std::int64_t>(std::llround(rect.size.height)));
    return dictionary;
}

std::optional<Rect> rectFromDictionary(const MediaValue& value) {
    const auto* dictionary = value.dictionary();
    if (dictionary == nullptr) {
        return std::nullopt;
    }
    double parts[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    // One part that is missing or no integer refuses the whole rectangle; nothing gets a default.
    for (int i = 0; i < 4; ++i) {
        const auto* part = dictionary->find(keys[i]);
        if (part == nullptr) return std::nullopt;
        // Capture rectangles are whole pixels.
        const auto whole = part->integer();
        if (!whole) return std::nullopt;
        parts[i] = static_cast<double>(*whole);
    }
    return Rect{{parts[0], parts[1]}, {parts[2], parts[3]}};
}

}  // namespace kavri
