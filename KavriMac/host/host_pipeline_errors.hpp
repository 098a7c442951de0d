#pragma once

#include <stdexcept>

namespace kavri {

// The device fell silent for longer than the liveness limit.
struct LeaseExpired : std::runtime_error {
    LeaseExpired() : std::runtime_error("Connection lease expired") {}
};

// Sent video made no progress: frames stayed unacknowledged for the whole limit.
struct VideoProgressExpired : std::runtime_error {
    VideoProgressExpired() : std::runtime_error("Video progress expired") {}
};

}  // namespace kavri
