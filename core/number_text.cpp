#include "core/number_text.hpp"

#include <charconv>
#include <cmath>

namespace kavri {

std::string shortestNumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Plain digits from 1e-4 up to 2^53, as the platform describes numbers; an exponent beyond.
    double magnitude = std::abs(value);
    auto format = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0) ? std::chars_format::fixed
                                                                                           : std::chars_format::scientific;
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace kavri
