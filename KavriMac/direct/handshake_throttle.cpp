#include "KavriMac/direct/handshake_throttle.hpp"

#include <algorithm>

namespace kavri {

void HandshakeThrottle::prune(CalendarDate now) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        auto& value = entry->second;
        if (value.blockedUntil && now >= *value.blockedUntil) value.blockedUntil.reset();
        // A failure dated after `now` (the clock went back) has a negative age and stays.
        std::erase_if(value.failures, [&](CalendarDate failure) { return now.secondsSince(failure) >= window; });
        if (value.failures.empty() && !value.blockedUntil)
            entry = entries_.erase(entry);
        else
            ++entry;
    }
}

bool HandshakeThrottle::isBlocked(const std::string& address, CalendarDate now) {
    prune(now);
    auto found = entries_.find(address);
    return found != entries_.end() && found->second.blockedUntil && now < *found->second.blockedUntil;
}

void HandshakeThrottle::recordFailure(const std::string& address, CalendarDate now) {
    prune(now);
    auto found = entries_.find(address);
    if (found != entries_.end() && found->second.blockedUntil) return;  // a block is neither counted nor extended
    if (found == entries_.end() && entries_.size() >= capacity) {
        // The map is ordered by key, so the first minimum is the earliest key among equal dates.
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
        entries_.erase(oldest);
    }
    Entry& entry = entries_[address];
    entry.failures.push_back(now);
    entry.lastFailure = now;
    if (entry.failures.size() >= failureLimit) {
        entry.failures.clear();
        entry.blockedUntil = now.adding(blockTime);
    }
}

}  // namespace kavri
