/*
 * Implements an insertion-ordered dictionary as a list of pairs searched one by one, and the
 * lenient number readings of its values. Because set replaces the value of a key already present,
 * keys stay unique and find can stop at the first match. boolean builds on integer, so a floating
 * 1.0 also reads as true.
 */
#include "platform/media/media_dictionary.hpp"

#include <cmath>

namespace kavri {

void MediaDictionary::set(std::string key, MediaValue value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

void MediaDictionary::remove(std::string_view key) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
}

// The result points into the entry vector, so a later set or remove can leave it dangling.
const MediaValue* MediaDictionary::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

bool MediaDictionary::empty() const { return entries_.empty(); }
std::size_t MediaDictionary::size() const { return entries_.size(); }

std::optional<bool> MediaValue::boolean() const {
    if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
    const auto number = integer();
    // An empty optional equals neither 0 nor 1, so a text or 0.5 falls through to none.
    if (number == 0 || number == 1) return *number == 1;
    return std::nullopt;
}

std::optional<std::int64_t> MediaValue::integer() const {
    if (const auto* whole = std::get_if<std::int64_t>(&value_)) return *whole;
    if (const auto* real = std::get_if<double>(&value_)) {
        // The bounds are exact powers of two, so the comparison itself cannot round.
        if (std::isfinite(*real) && std::trunc(*real) == *real && *real >= -9223372036854775808.0 &&
            *real < 9223372036854775808.0) {
            return static_cast<std::int64_t>(*real);
        }
    }
    return std::nullopt;
}

}  // namespace kavri
