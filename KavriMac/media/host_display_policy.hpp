#pragma once

#include <optional>
#include <vector>

#include "KavriMac/wire/remote_display.hpp"

namespace kavri {

struct HostWindowRecoveryResult {
    int moved = 0;    // windows moved onto the virtual display
    int skipped = 0;  // windows that should have moved and did not
    HostWindowRecoveryStatus status = HostWindowRecoveryStatus::complete;

    bool operator==(const HostWindowRecoveryResult&) const = default;
};

// One online display as the policy sees it.
struct HostDisplayPresence {
    bool isActive = false;
    bool isAsleep = false;
    bool isOwnedVirtual = false;  // one of our own virtual displays, of any session

    bool isPhysicalInUse() const { return isActive && !isAsleep && !isOwnedVirtual; }

    bool operator==(const HostDisplayPresence&) const = default;
};

// Decides the display mode of a session from facts gathered elsewhere; reads nothing itself.
struct HostDisplayPolicy {
    enum class AutomaticAction { none, promoteRemote, recoverPhysical };

    static RemoteDisplayState resolve(RemoteDisplayMode requested,
                                      const std::optional<std::vector<HostDisplayPresence>>& displays,
                                      bool automaticVirtualEnabled, bool virtualAvailable);
    static AutomaticAction automaticAction(const std::optional<std::vector<HostDisplayPresence>>& displays,
                                           bool remoteIsPrimary);
    // `actionSucceeded` is none when no action was taken.
    static RemoteDisplayState automaticState(RemoteDisplayState previous, bool remoteIsPrimary,
                                             const std::optional<std::vector<HostDisplayPresence>>& displays,
                                             std::optional<bool> actionSucceeded);
    static RemoteDisplayState afterWindowRecovery(RemoteDisplayState state, const HostWindowRecoveryResult& result);
};

}  // namespace kavri
