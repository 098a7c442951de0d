#pragma once

// The per-lease state behind a virtual display's lease; only HostVirtualDisplay uses it.

#include <functional>
#include <memory>
#include <mutex>

#include "KavriMac/displays/host_virtual_display.hpp"
#include "KavriMac/displays/host_window_placement.hpp"
#include "platform/accessibility/accessibility.hpp"

namespace kavri {

// A window as the placement collection knows it: equal when the elements name the same window.
struct AXWindowIdentity {
    AXElement element;

    bool operator==(const AXWindowIdentity& other) const { return element == other.element; }
};

struct AXWindowIdentityHash {
    std::size_t operator()(const AXWindowIdentity& window) const {
        return std::hash<const void*>{}(window.element.identity().get());
    }
};

// The lease's closures run here. The state-reading closure runs on the session queue, window
// recovery on a global queue, revoke on the session queue and release wherever the lease's last
// reference goes.
class HostVirtualDisplay::DisplayContext {
public:
    DisplayContext(std::uint32_t displayID, HostDisplayRequest request,
                   std::shared_ptr<HostWindowRecoveryAuthority> authority, RemoteDisplayState state);

    // The current-state closure: real work at most once a second, skipped (the stored state
    // returned) while a window recovery or restoration holds the process's lock.
    RemoteDisplayState refreshState();
    // The window recovery closure.
    HostWindowRecoveryResult bringWindows();
    // Puts windows and the arrangement back while the display still exists.
    void restore();

    // At selection, under the process's context lock.
    void select(std::optional<HostDisplayArrangement> automaticArrangement, bool promote);
    RemoteDisplayState state() const;

    const std::uint32_t displayID;
    const HostDisplayRequest request;
    const std::shared_ptr<HostWindowRecoveryAuthority> authority;

private:
    void restoreWindows();
    void refreshAutomatic();
    // Collected on the main thread: the applications to visit and the target frame.
    bool collect(std::vector<std::int32_t>& applications, Rect& target) const;

    mutable std::mutex lock_;  // guards the four fields below
    std::unique_ptr<HostDisplayArrangementLease> arrangementLease_;
    std::optional<HostDisplayArrangement> automaticArrangement_;
    double lastRefresh_ = 0;
    RemoteDisplayState currentState_;

    HostWindowPlacementCollection<AXWindowIdentity, AXWindowIdentityHash> windowPlacements_;
    std::optional<HostDisplayArrangement> windowArrangement_;  // under the context lock
};

// Serialises every refresh, window recovery and restoration in the process.
std::recursive_mutex& hostDisplayContextLock();

}  // namespace kavri
