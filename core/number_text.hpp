#pragma once

#include <string>

namespace kavri {

// The shortest text that reads back to the same double, always with a fraction or an exponent
// for finite values ("12.5", "3.0", "-1.0", "0.0001", "1e-05", "1e+16"), as the platform's number
// descriptions and stored reports write them.
std::string shortestNumberText(double value);

}  // namespace kavri
