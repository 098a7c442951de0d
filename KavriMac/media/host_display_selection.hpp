#pragma once

#include <memory>

#include "KavriMac/wire/remote_display.hpp"

namespace kavri {

class HostDisplayLease;

// What a session asks the display-selection provider for.
struct HostDisplayRequest {
    int width = 0;   // pixels
    int height = 0;  // pixels
    int framesPerSecond = 0;
    RemoteDisplayMode mode = RemoteDisplayMode::automatic;

    bool operator==(const HostDisplayRequest&) const = default;
};

// The provider's answer: no lease means the session mirrors the main display.
struct HostDisplaySelection {
    std::shared_ptr<HostDisplayLease> lease;
    RemoteDisplayState state;
};

}  // namespace kavri
