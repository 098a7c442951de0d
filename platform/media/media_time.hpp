#pragma once

#include <cstdint>

namespace kavri {

// A rational time stamp (value / timescale) with the platform's validity flags.
struct MediaTime {
    enum Flag : std::uint32_t { valid = 1, positiveInfinity = 4, negativeInfinity = 8, indefinite = 16 };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;

    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
        return timescale > 0 ? MediaTime{value, timescale, valid} : MediaTime{};
    }
    static constexpr MediaTime invalid() { return MediaTime{}; }
    static constexpr MediaTime zero() { return make(0, 1); }

    bool isValid() const { return (flags & valid) != 0; }
    // Valid and a finite number: neither infinite nor indefinite.
    bool isNumeric() const {
        return isValid() && timescale > 0 && (flags & (positiveInfinity | negativeInfinity | indefinite)) == 0;
    }
    double seconds() const;
    // The same time in another timescale, rounded half away from zero; a result beyond 64 bits
    // becomes the matching infinity. A non-numeric time is returned unchanged.
    MediaTime converted(std::int32_t newTimescale) const;

    bool operator==(const MediaTime&) const = default;
};

}  // namespace kavri
