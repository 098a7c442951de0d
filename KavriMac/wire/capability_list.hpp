#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

// Capability lists: tokens joined by ";". Readers split on ";" and drop empty pieces.
struct CapabilityList {
    static std::vector<std::string_view> pieces(std::string_view list);
    // A flag is present when one piece equals it exactly.
    static bool contains(std::string_view list, std::string_view token);
    // The pieces that begin with `prefix`.
    static std::vector<std::string_view> withPrefix(std::string_view list, std::string_view prefix);
    // The text after "name=" of the one piece named so; none when absent or repeated.
    static std::optional<std::string_view> value(std::string_view name, std::string_view list);
    static std::string join(const std::vector<std::string>& tokens);
};

}  // namespace kavri
