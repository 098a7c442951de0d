#pragma once

#include <string_view>

namespace kavri {

// The plain capability tokens one end of a session offered, read once from its list: the host
// reads the device's hello with it, the device the host's ready.
struct SessionFeatures {
    bool clipboard = false;
    bool clipboardPush = false;
    bool clipboardHistory = false;
    bool gesture = false;
    bool brightness = false;
    bool handoff = false;
    bool hevc = false;
    bool audio = false;
    bool microphone = false;
    bool inputOnly = false;
    bool resize = false;
    bool pen = false;
    bool systemActions = false;
    bool windowRecovery = false;
    bool virtualDisplay = false;
    bool directEnroll = false;

    static SessionFeatures parse(std::string_view list);
    bool operator==(const SessionFeatures&) const = default;
};

}  // namespace kavri
