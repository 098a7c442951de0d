#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "KavriMac/displays/display_layout.hpp"

namespace kavri {

// Which display is primary and where every display lies, as one snapshot.
struct HostDisplayArrangement {
    std::uint32_t mainDisplayID = 0;
    std::vector<DisplayLayout::Screen> screens;

    // Equal main display and the same geometry.
    bool operator==(const HostDisplayArrangement& other) const;
    // Both screen lists, each sorted by identifier, hold the same identifiers with equal frames.
    bool hasSameGeometry(const HostDisplayArrangement& other) const;
    // The arrangement moved so that `display` is main and lies at (0, 0); none when the display
    // is missing or empty, or some origin is not finite.
    std::optional<HostDisplayArrangement> promoting(std::uint32_t display) const;
};

// Makes one display primary (or adopts such a change made elsewhere) and puts the arrangement
// back, but only while the arrangement is still exactly what the lease left. Every call may
// come from any thread; restorations are serialised by the lease's lock.
class HostDisplayArrangementLease {
public:
    enum class Restoration { restored, unchanged, changed, failed };

    using Snapshot = std::function<std::optional<HostDisplayArrangement>()>;
    using Apply = std::function<bool(const HostDisplayArrangement& arrangement)>;

    // Makes `displayID` primary; null when that did not take effect (a half-done change is undone).
    static std::unique_ptr<HostDisplayArrangementLease> make(std::uint32_t displayID, Snapshot snapshot, Apply apply);
    // Takes over a promotion of `displayID` relative to `observed` that has already happened;
    // null when the current arrangement is not that promotion. Applies nothing.
    static std::unique_ptr<HostDisplayArrangementLease> observing(const HostDisplayArrangement& observed,
                                                                  std::uint32_t displayID, Snapshot snapshot,
                                                                  Apply apply);

    // Releasing runs restoreIfUnchanged().
    ~HostDisplayArrangementLease();
    HostDisplayArrangementLease(const HostDisplayArrangementLease&) = delete;
    HostDisplayArrangementLease& operator=(const HostDisplayArrangementLease&) = delete;

    Restoration restoreIfUnchanged();
    // Gives the primary role to one of `candidates` (the earlier main display when it is one,
    // else the first present) while the displays the lease moved are still where it left them.
    Restoration restorePrimary(const std::vector<std::uint32_t>& candidates);
    // Forgets the change without touching the arrangement, so that releasing the lease can never
    // undo what others did after it.
    void abandon();
    // Whether the lease still holds a change.
    bool holds() const;

private:
    HostDisplayArrangementLease(HostDisplayArrangement original, HostDisplayArrangement applied, Snapshot snapshot,
                                Apply apply);

    mutable std::mutex lock_;
    const HostDisplayArrangement original_;
    std::optional<HostDisplayArrangement> applied_;
    const Snapshot snapshot_;
    const Apply apply_;
};

}  // namespace kavri
