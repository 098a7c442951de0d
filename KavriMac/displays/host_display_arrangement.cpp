/*
 * Moves the primary role to another display and later gives it back, without overwriting changes
 * others made in between. The target layout is computed by shifting every origin, and the lease
 * then compares snapshots around each apply, because the returned flag alone does not show what
 * took effect. While applied_ holds a value the lease owes a restoration; once it is empty, the
 * restoring calls do nothing. They run the callbacks with the lease's non-recursive lock held, so
 * a callback must not call into the same lease.
 */
#include "KavriMac/displays/host_display_arrangement.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace kavri {
namespace {

// Works on a copy, so comparing two arrangements ignores the order in which the displays were
// listed.
std::vector<DisplayLayout::Screen> sortedByID(std::vector<DisplayLayout::Screen> screens) {
    std::stable_sort(screens.begin(), screens.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return screens;
}

std::set<std::uint32_t> identifiers(const HostDisplayArrangement& arrangement) {
    std::set<std::uint32_t> ids;
    for (const auto& screen : arrangement.screens) ids.insert(screen.id);
    return ids;
}

// The pointer leads into the arrangement's own list and is valid only while that list lives and is
// not changed.
const DisplayLayout::Screen* find(const HostDisplayArrangement& arrangement, std::uint32_t id) {
    for (const auto& screen : arrangement.screens) {
        if (screen.id == id) return &screen;
    }
    return nullptr;
}

// The screens of `current` that `reference` holds must lie exactly as in `reference`; at least
// one must be left. Displays that joined since do not matter.
bool keptScreensMatch(const HostDisplayArrangement& current, const HostDisplayArrangement& reference) {
    bool any = false;
    for (const auto& screen : current.screens) {
        const auto* expected = find(reference, screen.id);
        if (!expected) continue;
        any = true;
        if (!(*expected == screen)) return false;
    }
    return any;
}

}  // namespace

bool HostDisplayArrangement::operator==(const HostDisplayArrangement& other) const {
    return mainDisplayID == other.mainDisplayID && hasSameGeometry(other);
}

bool HostDisplayArrangement::hasSameGeometry(const HostDisplayArrangement& other) const {
    return sortedByID(screens) == sortedByID(other.screens);
}

std::optional<HostDisplayArrangement> HostDisplayArrangement::promoting(std::uint32_t display) const {
    const auto* promoted = find(*this, display);
    // Written as a negated comparison so that a NaN width or height is refused too.
    if (!promoted || !(promoted->frame.size.width > 0) || !(promoted->frame.size.height > 0)) return std::nullopt;
    for (const auto& screen : screens) {
        // Shifting an infinite origin could give NaN, and a NaN frame equals nothing, so later
        // comparisons would fail for good.
        if (!std::isfinite(screen.frame.minX()) || !std::isfinite(screen.frame.minY())) return std::nullopt;
    }
    // Subtracting one origin from all keeps the relative positions: promoting a display at (1920,
    // 0) puts it at (0, 0) and the earlier main display at (-1920, 0).
    const Point shift = promoted->frame.origin;
    HostDisplayArrangement moved{display, screens};
    for (auto& screen : moved.screens) {
        screen.frame.origin.x -= shift.x;
        screen.frame.origin.y -= shift.y;
    }
    return moved;
}

HostDisplayArrangementLease::HostDisplayArrangementLease(HostDisplayArrangement original,
                                                         HostDisplayArrangement applied, Snapshot snapshot,
                                                         Apply apply)
    : original_(std::move(original)),
      applied_(std::move(applied)),
      snapshot_(std::move(snapshot)),
      apply_(std::move(apply)) {}

// The result is dropped, so a restoration that fails here is not tried again.
HostDisplayArrangementLease::~HostDisplayArrangementLease() { restoreIfUnchanged(); }

std::unique_ptr<HostDisplayArrangementLease> HostDisplayArrangementLease::make(std::uint32_t displayID,
                                                                               Snapshot snapshot, Apply apply) {
    const auto before = snapshot();
    if (!before) return nullptr;
    const auto target = before->promoting(displayID);
    if (!target) return nullptr;
    const bool ok = apply(*target);
    const auto after = snapshot();
    if (ok) {
        // The lease records the snapshot taken afterwards rather than the requested target,
        // because restoreIfUnchanged compares for exact equality with what the system settled on.
        if (after && after->mainDisplayID == displayID) {
            return std::unique_ptr<HostDisplayArrangementLease>(
                new HostDisplayArrangementLease(*before, *after, std::move(snapshot), std::move(apply)));
        }
        // The geometry moved without the main display following: undo that half.
        const auto now = snapshot();
        // A fresh snapshot must still show the target geometry; otherwise somebody else has
        // rearranged the displays and the undo would overwrite that.
        if (now && now->hasSameGeometry(*target)) apply(*before);
        return nullptr;
    }
    if (after && after->hasSameGeometry(*target)) {
        // It took effect although the call said no; undo it once the state is stable.
        const auto now = snapshot();
        if (now && now->mainDisplayID == after->mainDisplayID && now->hasSameGeometry(*after)) apply(*before);
    }
    return nullptr;
}

std::unique_ptr<HostDisplayArrangementLease> HostDisplayArrangementLease::observing(
    const HostDisplayArrangement& observed, std::uint32_t displayID, Snapshot snapshot, Apply apply) {
    // If the display was already main in the observed arrangement, there is no promotion to take
    // over.
    if (observed.mainDisplayID == displayID) return nullptr;
    const auto target = observed.promoting(displayID);
    if (!target) return nullptr;
    const auto current = snapshot();
    if (!current || current->mainDisplayID != displayID) return nullptr;
    // Displays may have joined or left since the observation, so only those in both are compared.
    if (!keptScreensMatch(*current, *target)) return nullptr;
    return std::unique_ptr<HostDisplayArrangementLease>(
        new HostDisplayArrangementLease(observed, *current, std::move(snapshot), std::move(apply)));
}

void HostDisplayArrangementLease::abandon() {
    std::lock_guard guard(lock_);
    applied_.reset();
}

bool HostDisplayArrangementLease::holds() const {
    std::lock_guard guard(lock_);
    return applied_.has_value();
}

HostDisplayArrangementLease::Restoration HostDisplayArrangementLease::restoreIfUnchanged() {
    std::lock_guard guard(lock_);
    if (!applied_) return Restoration::unchanged;
    const auto current = snapshot_();
    // An unreadable arrangement counts as changed: the lease gives up its claim for good rather
    // than write over an unknown state.
    if (!current || !(*current == *applied_)) {
        applied_.reset();
        return Restoration::changed;
    }
    // An adopted change may have begun with a different set of displays, and then the original
    // layout no longer describes the ones present.
    if (identifiers(original_) != identifiers(*applied_)) {
        applied_.reset();
        return Restoration::changed;
    }
    // A failed apply keeps applied_, so a later call or the destructor can try again.
    if (!apply_(original_)) return Restoration::failed;
    applied_.reset();
    return Restoration::restored;
}

HostDisplayArrangementLease::Restoration HostDisplayArrangementLease::restorePrimary(
    const std::vector<std::uint32_t>& candidates) {
    std::lock_guard guard(lock_);
    if (!applied_) return Restoration::unchanged;
    const auto current = snapshot_();
    // Looser than restoreIfUnchanged: displays may have joined or left, as long as the lease's
    // display is still main and the shared ones have not moved.
    if (!current || current->mainDisplayID != applied_->mainDisplayID || !keptScreensMatch(*current, *applied_)) {
        applied_.reset();
        return Restoration::changed;
    }
    std::vector<std::uint32_t> present;
    for (auto candidate : candidates) {
        // The lease's own display can't take over from itself, and a candidate outside the
        // snapshot can't be promoted.
        if (candidate != applied_->mainDisplayID && find(*current, candidate)) present.push_back(candidate);
    }
    if (present.empty()) return Restoration::failed;
    const bool earlierMainPresent =
        std::find(present.begin(), present.end(), original_.mainDisplayID) != present.end();
    // With candidates 3 and 5 both present and 5 the earlier main display, 5 wins; if 5 is gone, 3
    // is taken.
    const std::uint32_t newMain = earlierMainPresent ? original_.mainDisplayID : present.front();

    std::optional<HostDisplayArrangement> target;
    // The saved layout is used only when nothing has moved, joined or left and the earlier main
    // display takes over; otherwise the current layout is shifted instead.
    if (current->hasSameGeometry(*applied_) && newMain == original_.mainDisplayID)
        target = original_;
    else
        target = current->promoting(newMain);
    if (!target) return Restoration::failed;

    // Checked again right before the write, so that a change made during the planning is not
    // overwritten. Failing here keeps the lease for another try.
    const auto check = snapshot_();
    if (!check || check->mainDisplayID != applied_->mainDisplayID || !check->hasSameGeometry(*current))
        return Restoration::failed;
    if (!apply_(*target)) return Restoration::failed;
    const auto after = snapshot_();
    if (after && after->mainDisplayID == newMain) {
        applied_.reset();
        return Restoration::restored;
    }
    // Only part of it took effect: go back to the state before, once it is stable.
    const auto now = snapshot_();
    if (now && now->hasSameGeometry(*target)) {
        // Two snapshots in a row must agree before the undo, which rebuilds the state from before
        // the apply: the lease's display as main with the screens of the first snapshot.
        const auto again = snapshot_();
        if (again && again->mainDisplayID == now->mainDisplayID && again->hasSameGeometry(*now))
            apply_(HostDisplayArrangement{applied_->mainDisplayID, current->screens});
    }
    return Restoration::failed;
}

}  // namespace kavri
