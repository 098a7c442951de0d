/*
 * Splits, searches and joins ";"-separated capability lists, with the lookups all built on
 * pieces().
 */
#include "KavriMac/wire/capability_list.hpp"

#include <string>

namespace kavri {

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> CapabilityList::pieces(std::string_view list) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    // For "a;;b", the empty piece at 2 is skipped, "b" is taken at 3, and start becomes 5, past
    // the size of 4, which ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) result.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool CapabilityList::contains(std::string_view list, std::string_view token) {
    for (auto piece : pieces(list)) {
        if (piece == token) return true;
    }
    return false;
}

std::vector<std::string_view> CapabilityList::withPrefix(std::string_view list, std::string_view prefix) {
    std::vector<std::string_view> result;
    for (auto piece : pieces(list)) {
        if (piece.starts_with(prefix)) result.push_back(piece);
    }
    return result;
}

// The "=" in the prefix keeps a longer name that merely begins with `name` from matching.
std::optional<std::string_view> CapabilityList::value(std::string_view name, std::string_view list) {
    std::string prefix = std::string(name) + "=";
    auto kept = withPrefix(list, prefix);
    if (kept.size() != 1) return std::nullopt;
    return kept.front().substr(prefix.size());
}

// Tokens must not contain ";", or readers will split them.
std::string CapabilityList::join(const std::vector<std::string>& tokens) {
    std::string result;
    for (const auto& token : tokens) {
        if (!result.empty()) result += ';';
        result += token;
    }
    return result;
}

}  // namespace kavri
