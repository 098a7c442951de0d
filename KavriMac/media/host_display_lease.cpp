/*
 * Ties window moves and the return of a virtual display to one revocable permission. The authority
 * holds the flag, and the lease wraps the recovery function in a check of it, then revokes it
 * before releasing the display.
 */
#include "KavriMac/media/host_display_lease.hpp"

#include <utility>

namespace kavri {

bool HostWindowRecoveryAuthority::isActive() const {
    std::lock_guard guard(lock_);
    return active_;
}

bool HostWindowRecoveryAuthority::revoke() {
    std::lock_guard guard(lock_);
    return std::exchange(active_, false);
}

bool HostWindowRecoveryAuthority::perform(const std::function<bool()>& change) {
    // `change` runs under `mutationLock_` but not under `lock_`, which is why `revoke` need not
    // wait for it. `change` may call `revoke`, but must not call `perform` on the same authority,
    // as this mutex is not recursive.
    std::lock_guard mutation(mutationLock_);
    if (!isActive()) return false;
    return change();
}

HostDisplayLease::HostDisplayLease(std::uint32_t displayID, StateReader currentState,
                                   std::shared_ptr<HostWindowRecoveryAuthority> recoveryAuthority,
                                   Recovery recoverWindows, Action revoke, Resize resize, Action release)
    : displayID_(displayID),
      releaseDisplay_(std::move(release)),
      currentState_(std::move(currentState)),
      recoveryAuthority_(recoveryAuthority ? std::move(recoveryAuthority)
                                           : std::make_shared<HostWindowRecoveryAuthority>()),
      recoverWindows_(recoverWindows ? Recovery([authority = recoveryAuthority_, recover = std::move(recoverWindows)] {
          // The wrapper captures the authority and not the lease, so a copy of it remains valid
          // after the lease is gone.
          if (!authority->isActive()) return HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::unavailable};
          return recover();
      })
                                     : Recovery{}),
      revokeDisplay_(std::move(revoke)),
      resize_(std::move(resize)) {}

HostDisplayLease::~HostDisplayLease() {
    revokeRecoveryAuthority();
    if (auto release = std::exchange(releaseDisplay_, nullptr)) release();
}

void HostDisplayLease::revokeRecoveryAuthority() {
    // Of several callers, just the one that turns the flag off goes on to run the action.
    if (!recoveryAuthority_->revoke()) return;
    if (auto revoke = std::exchange(revokeDisplay_, nullptr)) revoke();
}

}  // namespace kavri
