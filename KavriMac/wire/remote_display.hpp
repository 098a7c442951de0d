#pragma once

#include <optional>
#include <string_view>

namespace kavri {

// How the device wants the Mac's displays used; the host settles automatic to one of the others.
enum class RemoteDisplayMode { automatic, mirror, extended, solo };
// Why the mode in force may differ from the request.
enum class RemoteDisplayStatus { ready, virtualUnavailable, disabled, legacy, primaryUnavailable, windowsUnavailable };
enum class HostWindowRecoveryStatus { complete, permissionRequired, unavailable };

std::string_view toString(RemoteDisplayMode mode);
std::optional<RemoteDisplayMode> remoteDisplayModeFromString(std::string_view text);
std::string_view toString(RemoteDisplayStatus status);
std::optional<RemoteDisplayStatus> remoteDisplayStatusFromString(std::string_view text);
std::string_view toString(HostWindowRecoveryStatus status);
std::optional<HostWindowRecoveryStatus> hostWindowRecoveryStatusFromString(std::string_view text);

struct RemoteDisplayState {
    RemoteDisplayMode mode;
    RemoteDisplayStatus status;
    bool operator==(const RemoteDisplayState&) const = default;
};

}  // namespace kavri
