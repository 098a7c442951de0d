/*
 * Holds the owner of keyboard events together with an epoch, under a lock, so that a snapshot
 * taken earlier can be checked before it is used.
 */
#include "KavriMac/device/keyboard/keyboard_event_route.hpp"

namespace kavri {

KeyboardEventRoute::Snapshot KeyboardEventRoute::snapshot() const {
    std::lock_guard guard(lock_);
    return current_;
}

bool KeyboardEventRoute::isCurrent(const Snapshot& snapshot) const {
    if (!snapshot.owner) return false;
    std::lock_guard guard(lock_);
    return snapshot == current_;
}

void KeyboardEventRoute::select(const std::optional<Uuid>& owner) {
    std::lock_guard guard(lock_);
    if (owner == current_.owner) return;
    // Going from A to B and back raises the epoch by 2, so an old snapshot of A differs from the
    // new one.
    current_ = Snapshot{owner, current_.epoch + 1};
}

void KeyboardEventRoute::invalidate(const Uuid& owner) {
    std::lock_guard guard(lock_);
    // A former owner cannot clear the selection of its successor.
    if (current_.owner != owner) return;
    current_ = Snapshot{std::nullopt, current_.epoch + 1};
}

}  // namespace kavri
