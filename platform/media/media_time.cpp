/*
 * Turns rational time stamps into seconds and into other timescales. A time that is not numeric
 * gives 0 seconds, and a new timescale of 0 or less returns the time unchanged.
 */
#include "platform/media/media_time.hpp"

#include <limits>

namespace kavri {

namespace {
__extension__ using Wide = __int128;
}  // namespace

double MediaTime::seconds() const {
    if (!isNumeric()) {
        return 0;
    }
    return static_cast<double>(value) / static_cast<double>(timescale);
}

MediaTime MediaTime::converted(std::int32_t newTimescale) const {
    if (!isNumeric() || newTimescale <= 0) {
        return *this;
    }
    // The product of a 64-bit and a 32-bit number always fits in 128 bits, so only the final
    // result needs a range check.
    const Wide scaled = static_cast<Wide>(value) * newTimescale;
    // From 3/2 to timescale 1, half is 1 and (3 + 1) / 2 gives 2; -3/2 gives -2.
    const Wide half = timescale / 2;
    // Division truncates toward zero, so adding half the divisor first rounds half away from zero.
    const Wide result = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
    if (result > std::numeric_limits<std::int64_t>::max()) {
        return MediaTime{0, newTimescale, valid | positiveInfinity};
    }
    if (result < std::numeric_limits<std::int64_t>::min()) {
        return MediaTime{0, newTimescale, valid | negativeInfinity};
    }
    return MediaTime{static_cast<std::int64_t>(result), newTimescale, valid};
}

}  // namespace kavri
