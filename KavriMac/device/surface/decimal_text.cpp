/*
 * Converts doubles to text and back without using the locale for ordinary values, which keeps
 * stored settings readable on any device. Parsing strips the sign and any hexadecimal prefix
 * itself, because from_chars accepts neither a plus sign nor "0x".
 */
#include "KavriMac/device/surface/decimal_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kavri {

std::string shortestDecimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    double magnitude = std::fabs(value);
    // Zero is excluded so that it takes the fixed form and becomes "0.0".
    bool exponent = magnitude != 0 && magnitude < 1e-4;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Fixed output of a whole number has no point, so 3 gives "3" and then "3.0".
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<double> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // A bare "0x" is not taken as a prefix; it fails below because the "x" is left unread.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // The sign has been taken; from_chars would accept a second one.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (result.ptr != text.data() + text.size()) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod gives infinity for too large, zero for too small.
        std::string copy(format == std::chars_format::hex ? "0x" : "");
        copy.append(text);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    // Negating at the end keeps the sign of zero, so "-0" gives negative zero.
    return negative ? -value : value;
}

}  // namespace kavri
