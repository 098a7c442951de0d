/*
 * Keeps the set of unacknowledged sequences and one time of last progress, from which isStalled
 * measures.
 */
#include "KavriMac/host/video_progress_watchdog.hpp"

#include <cmath>

namespace kavri {

void VideoProgressWatchdog::sent(std::uint32_t sequence, double at) {
    if (!std::isfinite(at)) return;
    bool inserted = pending_.insert(sequence).second;
    // Only the first outstanding frame starts the clock; later sends leave it, or steady sending
    // would hide a stall.
    if (inserted && !progressAt_) progressAt_ = at;
}

bool VideoProgressWatchdog::acknowledged(std::uint32_t sequence, double at) {
    if (!std::isfinite(at)) return false;
    if (pending_.erase(sequence) == 0) return false;
    if (pending_.empty()) {
        progressAt_.reset();
    } else {
        progressAt_ = at;
    }
    return true;
}

void VideoProgressWatchdog::discard(std::uint32_t sequence) {
    if (pending_.erase(sequence) != 0 && pending_.empty()) progressAt_.reset();
}

bool VideoProgressWatchdog::isStalled(double at, double timeout) const {
    // Times that are not finite and timeouts of zero or less never report a stall.
    if (!std::isfinite(at) || !std::isfinite(timeout) || timeout <= 0) return false;
    if (pending_.empty() || !progressAt_) return false;
    return timeout <= at - *progressAt_;
}

void VideoProgressWatchdog::reset() {
    pending_.clear();
    progressAt_.reset();
}

}  // namespace kavri
