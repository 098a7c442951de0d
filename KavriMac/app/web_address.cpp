/*
 * Splits an address into scheme and host by hand, reading from left to right. The text is first
 * checked for allowed characters, then cut at its first colon, and what follows is read as an
 * authority only if it starts with two slashes. Path, query and fragment are not kept. A failed
 * check gives up the whole address, so a caller never gets a half-read one.
 */
#include "KavriMac/app/web_address.hpp"

#include <cctype>

namespace kavri {
namespace {

bool isUnreservedOrReserved(char c) {
    // The cast matters where char is signed: a byte above 127 would turn negative, which
    // std::isalnum is not defined for.
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is allowed and every "%" starts an escape of two hexadecimal digits.
bool hasOnlyAddressCharacters(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (c == '%') {
            // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 reaches
            // the size 3, so it is refused.
            if (index + 2 >= text.size()) return false;
            if (!std::isxdigit(static_cast<unsigned char>(text[index + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[index + 2])))
                return false;
            index += 2;
        } else if (!isUnreservedOrReserved(c)) {
            return false;
        }
    }
    return true;
}

bool isScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    if (!hasOnlyAddressCharacters(text)) return std::nullopt;
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    WebAddress address;
    address.scheme = std::string(text.substr(0, colon));
    if (!isScheme(address.scheme)) return std::nullopt;

    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return address;
    // The search starts behind the slashes: in "//host:80/x" it stops at 9, and 9 - 2 = 7
    // characters give "host:80". With no end mark, npos - 2 is still larger than the text, so
    // substr takes all the rest.
    auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // The host follows the last "@": "https://trusted@other/" names "other".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        authority = authority.substr(close + 1);
        // Only a port may follow the bracket: "[::1]:80" goes on, "[::1]x" is refused.
        if (!authority.empty() && authority.front() != ':') return std::nullopt;
    } else {
        if (authority.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        host = authority.substr(0, authority.find(':'));
        authority = authority.substr(host.size());
    }
    // What remains is the port: ":" and digits only.
    if (!authority.empty()) {
        for (char c : authority.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
    }
    if (!host.empty()) address.host = std::string(host);
    return address;
}

}  // namespace kavri
