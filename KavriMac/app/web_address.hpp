#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// The parts of an absolute address that the sign-in check reads. Only text made of the
// characters an address may carry (letters, digits, the reserved and unreserved marks, and
// "%" followed by two hexadecimal digits) parses; anything else is no address at all.
struct WebAddress {
    std::string scheme;
    // The authority's host without user, port or IPv6 brackets; none without an authority or
    // with an empty host.
    std::optional<std::string> host;

    static std::optional<WebAddress> parse(std::string_view text);
};

}  // namespace kavri
