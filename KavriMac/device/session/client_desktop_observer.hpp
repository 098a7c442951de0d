#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KavriMac/media/host_display_policy.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "KavriMac/wire/remote_display.hpp"

namespace kavri {

// What a ClientSession tells its owner about the host's desktop around the picture: the pointer,
// the screen's brightness and display, window recovery, system actions and companion devices.
// Called on the session queue; the generation is the connection's. The owner may drop the
// session during a call. Every method does nothing unless the owner overrides it.
class ClientDesktopObserver {
public:
    virtual ~ClientDesktopObserver() = default;

    // The host's pointer, as the host reported it.
    virtual void cursor(const Control& cursor);
    // The connection ended: what was known of the pointer no longer holds.
    virtual void cursorReset();
    virtual void brightness(double level, std::uint16_t code);
    virtual void displayState(const RemoteDisplayState& state, std::uint64_t generation);
    virtual void systemActionFailure(const std::string& text, std::uint64_t generation);
    virtual void windowRecovery(const HostWindowRecoveryResult& result, std::uint64_t generation);
    virtual void companion(std::optional<DeviceKind> kind, bool present, std::uint64_t generation);
};

} // namespace kavri
