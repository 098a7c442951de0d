#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// A Double as the shortest text that reads back to the same value, always with a fractional
// part ("0.0", "1.5") and in exponent form below 0.0001 ("1e-05").
std::string shortestDecimal(double value);
// A whole text as one number: an optional sign, then a decimal or "0x" hexadecimal number, or
// inf or nan. No white space.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace kavri
