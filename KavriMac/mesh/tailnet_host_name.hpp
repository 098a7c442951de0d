#pragma once

#include <string>
#include <string_view>

namespace kavri {

// The node's tailnet host name: "trelmox-" + ("mac" for the role "host", else "ipad") + "-" +
// the slug of the display name + "-" + the node's persistent suffix.
struct TailnetHostName {
    static constexpr std::size_t slugLimit = 28;

    // The name in Latin letters without marks, lower case, each run of anything but a-z and 0-9
    // as one "-", trimmed of "-" and then cut to 28 characters.
    static std::string slug(std::string_view name);
    static std::string make(std::string_view role, std::string_view name, std::string_view suffix);
    // A new suffix: the first 6 characters of a random UUID, lower case.
    static std::string newSuffix();
};

}  // namespace kavri
