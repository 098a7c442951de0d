#pragma once

#include <cmath>
#include <limits>

namespace kavri {

// A timed wait of the style's sequences, counted in whole nanoseconds as the platform's sleep
// counts it: the seconds times 10^9 cut to an unsigned 64-bit count. Nothing for a wait that is
// not positive; a wait beyond the count's range is the longest it can hold.
inline double wholeNanosecondWait(double seconds) {
    if (!(seconds > 0)) return 0;
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= 18446744073709551615.0) return 18446744073709551615.0 / 1e9;
    return std::trunc(nanoseconds) / 1e9;
}

}  // namespace kavri
