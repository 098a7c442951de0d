#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "KavriMac/displays/host_display_arrangement.hpp"
#include "core/geometry.hpp"

namespace kavri {

// Whether `inner` lies wholly inside `outer`, edges included; false when either is not a number.
bool rectContainsRect(const Rect& outer, const Rect& inner);

// Moves one window into a target rectangle and puts it back, but only while the window is still
// exactly where the move left it.
class HostWindowPlacementLease {
public:
    using Restoration = HostDisplayArrangementLease::Restoration;
    using Snapshot = std::function<std::optional<Rect>()>;
    using Apply = std::function<bool(const Rect& frame)>;

    // Pushes the window into `target` (shrinking it when too large); null when it does not end up
    // there or already lies inside. `restore` (or `apply` when none) puts it back later.
    static std::unique_ptr<HostWindowPlacementLease> make(const Rect& target, Snapshot snapshot, Apply apply,
                                                          Apply restore = {});

    // Releasing runs restoreIfUnchanged().
    ~HostWindowPlacementLease();
    HostWindowPlacementLease(const HostWindowPlacementLease&) = delete;
    HostWindowPlacementLease& operator=(const HostWindowPlacementLease&) = delete;

    Restoration restoreIfUnchanged();
    // Forgets the move without touching the window.
    void abandon();
    bool holds() const;

private:
    HostWindowPlacementLease(Rect original, Rect applied, Snapshot snapshot, Apply putBack);

    mutable std::mutex lock_;
    const Rect original_;
    std::optional<Rect> applied_;
    const Snapshot snapshot_;
    const Apply putBack_;
};

// The windows one session moved, keyed by window, each with the frame it had before. Every
// operation holds the collection's lock, a move across the window's own calls.
template <typename Key, typename Hash = std::hash<Key>>
class HostWindowPlacementCollection {
public:
    using Snapshot = HostWindowPlacementLease::Snapshot;
    using Apply = HostWindowPlacementLease::Apply;

    HostWindowPlacementCollection() = default;
    ~HostWindowPlacementCollection() { restoreIfUnchanged(); }
    HostWindowPlacementCollection(const HostWindowPlacementCollection&) = delete;
    HostWindowPlacementCollection& operator=(const HostWindowPlacementCollection&) = delete;

    // True when a new placement was made and stored under `window`.
    bool move(const Key& window, const Rect& target, Snapshot snapshot, Apply apply, Apply restore = {}) {
        std::lock_guard guard(lock_);
        if (placements_.count(window)) return false;
        auto lease = HostWindowPlacementLease::make(target, std::move(snapshot), std::move(apply), std::move(restore));
        if (!lease) return false;
        placements_.emplace(window, std::move(lease));
        return true;
    }

    bool owns(const Key& window) const {
        std::lock_guard guard(lock_);
        return placements_.count(window) != 0;
    }

    // Puts back every window that is still where it was put, then forgets all moves; a lease whose
    // put-back failed tries once more as it goes.
    void restoreIfUnchanged() {
        std::lock_guard guard(lock_);
        for (auto& [key, lease] : placements_) lease->restoreIfUnchanged();
        placements_.clear();
    }

    // Forgets every move without touching the windows.
    void abandon() {
        std::lock_guard guard(lock_);
        for (auto& [key, lease] : placements_) lease->abandon();
        placements_.clear();
    }

private:
    mutable std::mutex lock_;
    std::unordered_map<Key, std::unique_ptr<HostWindowPlacementLease>, Hash> placements_;
};

}  // namespace kavri
