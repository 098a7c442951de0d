#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "KavriMac/displays/host_display_arrangement.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/media/host_display_policy.hpp"
#include "KavriMac/media/host_display_selection.hpp"
#include "core/geometry.hpp"

namespace kavri {

class AXElement;

// Decides, for each device session, which display the host captures, and owns everything a
// session's virtual display changes on the Mac. All its state is process-wide or lives in the
// per-lease contexts; every refresh, window recovery and restoration of every context in the
// process runs under one recursive lock.
struct HostVirtualDisplay {
    static constexpr const char* preferenceKey = "useVirtualIPadDesktop";

    // A virtual display sized for the request with its lease, or mirroring. Blocks for up to
    // about 2 s while a new display takes its mode; never call it on the main thread.
    static HostDisplaySelection makeSelection(const HostDisplayRequest& request);
    // The lease of makeSelection for an automatic request; null when no display was made.
    static std::shared_ptr<HostDisplayLease> makeLease(int width, int height, int fps);
    // True unless the user defaults hold false for the preference key.
    static bool automaticEnabled();

private:
    class DisplayContext;

    static std::optional<std::vector<HostDisplayPresence>> localDisplayPresence();
    static std::optional<HostDisplayArrangement> arrangement();
    static bool apply(const HostDisplayArrangement& arrangement);
    static std::optional<Rect> windowFrame(const AXElement& window);
    // Writes through `authority` when one is given: only while it is active.
    static bool setWindowFrame(const Rect& frame, const AXElement& window,
                               const std::shared_ptr<HostWindowRecoveryAuthority>& authority);
    static std::vector<std::uint32_t> ownedDisplayIDs();
};

}  // namespace kavri
