#pragma once

#include "core/calendar_date.hpp"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// Failed direct handshakes per source key: 8 inside 60 s block the source for 300 s. The
// caller hands in the date; the table holds at most 256 sources. Not thread-safe: the host
// session's queue owns it.
class HandshakeThrottle {
public:
    static constexpr double window = 60;
    static constexpr std::size_t failureLimit = 8;
    static constexpr double blockTime = 300;
    static constexpr std::size_t capacity = 256;

    struct Entry {
        std::vector<CalendarDate> failures;
        std::optional<CalendarDate> blockedUntil;
        CalendarDate lastFailure{-std::numeric_limits<double>::infinity()};
    };

    bool isBlocked(const std::string& address, CalendarDate now);
    void recordFailure(const std::string& address, CalendarDate now);

    const std::map<std::string, Entry>& entries() const { return entries_; }

private:
    void prune(CalendarDate now);

    std::map<std::string, Entry> entries_;
};

}  // namespace kavri
