#pragma once

#include <string_view>

namespace kavri {

// Every capability token of the session protocol, named once; the hello and ready lists are
// built and read from these on both ends. Tokens that carry a value ("name=value") are named
// here without it.
struct Capability {
    // The host's product mark, first in every ready list.
    static constexpr std::string_view product = "Trelmox";
    static constexpr std::string_view clipboard = "clipboard-v1";
    static constexpr std::string_view clipboardPush = "clippush-v1";
    static constexpr std::string_view clipboardHistory = "cliphistory-v1";
    static constexpr std::string_view gesture = "gesture-v1";
    static constexpr std::string_view brightness = "brightness-v1";
    static constexpr std::string_view handoff = "handoff-v1";
    static constexpr std::string_view hevc = "hevc-v1";
    static constexpr std::string_view audio = "audio-v1";
    static constexpr std::string_view microphone = "kavri-mic-v1";
    static constexpr std::string_view inputOnly = "input-only-v1";
    static constexpr std::string_view resize = "resize-v1";
    static constexpr std::string_view pen = "pen-v1";
    static constexpr std::string_view systemActions = "mac-system-actions-v1";
    static constexpr std::string_view windowRecovery = "display-windows-v1";
    static constexpr std::string_view virtualDisplay = "virtual-display-v1";
    static constexpr std::string_view directEnroll = "direct-enroll-v1";
    // Sent in the hello's text field rather than in its list.
    static constexpr std::string_view localCursor = "cursor-v1";

    // Named tokens with a value.
    static constexpr std::string_view resolution = "resolution-v2";
    static constexpr std::string_view nativeResolution = "resolution-v3";
    static constexpr std::string_view displayMode = "display-mode-v1";
    static constexpr std::string_view displayStatus = "display-status-v1";
    static constexpr std::string_view device = "device-v1";
    static constexpr std::string_view hevc444 = "hevc44410-v1";
    static constexpr std::string_view directProof = "direct-proof-v1";
    static constexpr std::string_view hostID = "host-id-v1";
    static constexpr std::string_view videoWindow = "video-window-v1";
};

}  // namespace kavri
