/*
 * Pushes a window into a target rectangle, records the frame it really took, and later puts the
 * old frame back only if the window still has that frame. An engaged applied_ means there is a
 * move left to undo; restoring, abandoning or finding a changed window clears it under the lock.
 */
#include "KavriMac/displays/host_window_placement.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {
namespace {

bool finite(const Rect& rect) {
    return std::isfinite(rect.minX()) && std::isfinite(rect.minY()) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

bool positive(const Rect& rect) { return rect.size.width > 0 && rect.size.height > 0; }

}  // namespace

bool rectContainsRect(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

HostWindowPlacementLease::HostWindowPlacementLease(Rect original, Rect applied, Snapshot snapshot, Apply putBack)
    : original_(original), applied_(applied), snapshot_(std::move(snapshot)), putBack_(std::move(putBack)) {}

HostWindowPlacementLease::~HostWindowPlacementLease() { restoreIfUnchanged(); }

std::unique_ptr<HostWindowPlacementLease> HostWindowPlacementLease::make(const Rect& target, Snapshot snapshot,
                                                                         Apply apply, Apply restore) {
    const auto current = snapshot();
    if (!current) return nullptr;
    if (!positive(*current) || !finite(*current) || !finite(target) || !positive(target) ||
        rectContainsRect(target, *current))
        return nullptr;

    // Shrink first, then clamp the origin. A 300x200 window at (900, 100) and a 1000x800 target at
    // (0, 0) give x = min(900, 1000 - 300) = 700, with y and size unchanged.
    const double w = std::min(current->size.width, target.size.width);
    const double h = std::min(current->size.height, target.size.height);
    const double x = std::min(std::max(current->minX(), target.minX()), target.maxX() - w);
    const double y = std::min(std::max(current->minY(), target.minY()), target.maxY() - h);
    const Rect moved{{x, y}, {w, h}};

    const bool ok = apply(moved);
    const auto after = snapshot();
    if (!after) return nullptr;
    Apply putBack = restore ? std::move(restore) : std::move(apply);
    // The lease keeps the frame read back, not the one requested, because later comparisons need
    // exact equality with where the window settled.
    if (ok && rectContainsRect(target, *after)) {
        return std::unique_ptr<HostWindowPlacementLease>(
            new HostWindowPlacementLease(*current, *after, std::move(snapshot), std::move(putBack)));
    }
    // A half-done move took the new origin, or kept the old origin and took the new size. It is
    // undone only if a second reading shows the window at rest.
    const bool partial = after->origin == moved.origin ||
                         (after->origin == current->origin && after->size == moved.size);
    if (!(*after == *current) && partial) {
        const auto now = snapshot();
        if (now && *now == *after) putBack(*current);
    }
    return nullptr;
}

HostWindowPlacementLease::Restoration HostWindowPlacementLease::restoreIfUnchanged() {
    std::lock_guard guard(lock_);
    if (!applied_) return Restoration::unchanged;
    const auto now = snapshot_();
    if (!now || !(*now == *applied_)) {
        applied_.reset();
        return Restoration::changed;
    }
    // A failed put-back keeps applied_, so a later call or the destructor can try again.
    if (!putBack_(original_)) return Restoration::failed;
    applied_.reset();
    return Restoration::restored;
}

void HostWindowPlacementLease::abandon() {
    std::lock_guard guard(lock_);
    applied_.reset();
}

bool HostWindowPlacementLease::holds() const {
    std::lock_guard guard(lock_);
    return applied_.has_value();
}

}  // namespace kavri
