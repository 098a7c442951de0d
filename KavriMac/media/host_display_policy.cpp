/*
 * Maps a requested mode and the known displays to a mode and status, without keeping state.
 * `resolve` makes the first choice; for automatic mode, `automaticAction` names the step to take
 * and `automaticState` folds its result into the previous state. `afterWindowRecovery` then
 * adjusts the status alone.
 */
#include "KavriMac/media/host_display_policy.hpp"

#include <algorithm>

namespace kavri {
namespace {

bool anyPhysicalInUse(const std::vector<HostDisplayPresence>& displays) {
    return std::any_of(displays.begin(), displays.end(), [](const auto& d) { return d.isPhysicalInUse(); });
}

}  // namespace

RemoteDisplayState HostDisplayPolicy::resolve(RemoteDisplayMode requested,
                                              const std::optional<std::vector<HostDisplayPresence>>& displays,
                                              bool automaticVirtualEnabled, bool virtualAvailable) {
    using Mode = RemoteDisplayMode;
    using Status = RemoteDisplayStatus;
    if (requested == Mode::mirror) return {Mode::mirror, Status::ready};
    // Tested before availability, so a switched-off automatic mode reports `disabled` even when no
    // virtual display could be had.
    if (requested == Mode::automatic && !automaticVirtualEnabled) return {Mode::mirror, Status::disabled};
    if (!virtualAvailable) return {Mode::mirror, Status::virtualUnavailable};
    if (requested == Mode::extended || requested == Mode::solo) return {requested, Status::ready};
    // An unknown display list counts as a physical display in use and gives `extended`; a known
    // but empty list gives `solo`.
    if (!displays || anyPhysicalInUse(*displays)) return {Mode::extended, Status::ready};
    return {Mode::solo, Status::ready};
}

HostDisplayPolicy::AutomaticAction HostDisplayPolicy::automaticAction(
    const std::optional<std::vector<HostDisplayPresence>>& displays, bool remoteIsPrimary) {
    // Without a list no role is changed. Otherwise the remote display should be primary exactly
    // when no physical one is in use, and an action is named when that does not hold.
    if (!displays) return AutomaticAction::none;
    if (anyPhysicalInUse(*displays)) return remoteIsPrimary ? AutomaticAction::recoverPhysical : AutomaticAction::none;
    return remoteIsPrimary ? AutomaticAction::none : AutomaticAction::promoteRemote;
}

RemoteDisplayState HostDisplayPolicy::automaticState(RemoteDisplayState previous, bool remoteIsPrimary,
                                                     const std::optional<std::vector<HostDisplayPresence>>& displays,
                                                     std::optional<bool> actionSucceeded) {
    bool settled = false;
    // Settled means the primary role already lies where `automaticAction` would want it; an
    // unknown list is never settled.
    if (displays) settled = anyPhysicalInUse(*displays) ? !remoteIsPrimary : remoteIsPrimary;

    const bool wasUnavailable = previous.status == RemoteDisplayStatus::primaryUnavailable;
    RemoteDisplayStatus status = previous.status;
    // An empty optional equals neither `false` nor `true`, so "no action taken" falls through to
    // the last branch, where a settled role clears an earlier failure.
    if (actionSucceeded == false) {
        status = RemoteDisplayStatus::primaryUnavailable;
    } else if (actionSucceeded == true) {
        // Success clears a lost primary role and nothing else: `windowsUnavailable`, for example,
        // stays.
        if (wasUnavailable) status = RemoteDisplayStatus::ready;
    } else if (wasUnavailable && settled) {
        status = RemoteDisplayStatus::ready;
    }
    // The mode follows who is primary now, even when the action failed.
    return {remoteIsPrimary ? RemoteDisplayMode::solo : RemoteDisplayMode::extended, status};
}

RemoteDisplayState HostDisplayPolicy::afterWindowRecovery(RemoteDisplayState state,
                                                          const HostWindowRecoveryResult& result) {
    RemoteDisplayStatus status = state.status;
    if (status == RemoteDisplayStatus::primaryUnavailable) {
        // Window recovery never hides a lost primary role.
    } else if (result.status != HostWindowRecoveryStatus::complete) {
        status = RemoteDisplayStatus::windowsUnavailable;
    } else if (status == RemoteDisplayStatus::windowsUnavailable) {
        status = RemoteDisplayStatus::ready;
    }
    return {state.mode, status};
}

}  // namespace kavri
