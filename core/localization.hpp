#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace kavri {

// An interpolated value of a localised text: an integer or a text.
using LocalizedArgument = std::variant<std::int64_t, std::string>;

// The text to show for a Korean source text. The key is the Korean literal written as a format
// ("%lld" for an integer, "%@" for a text, "%1$@" to pick by position, "%%" for a percent sign);
// the current table may translate it, and without an entry the literal itself is used, its
// arguments filled in. Never fails: a missing argument is left as written.
std::string L(std::string_view key, std::initializer_list<LocalizedArgument> arguments = {});

// The table of the user's preferred language, key to translated format. The application loads
// it from its resources at start; without one every text stays Korean.
struct Localization {
    static void setTable(std::map<std::string, std::string, std::less<>> table);
};

}  // namespace kavri
