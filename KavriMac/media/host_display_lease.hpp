#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "KavriMac/media/host_display_policy.hpp"
#include "KavriMac/wire/remote_display.hpp"

namespace kavri {

// The session's permission to move windows; once revoked it stays revoked.
class HostWindowRecoveryAuthority {
public:
    bool isActive() const {
        std::lock_guard guard(lock_);
        return active_;
    }
    // Whether it was active.
    bool revoke() {
        std::lock_guard mutation(mutationLock_);
        std::lock_guard guard(lock_);
        bool was = active_;
        active_ = false;
        return was;
    }
    // Runs `change` only while active; a revoke waits for a change that is running.
    bool perform(const std::function<bool()>& change) {
        std::lock_guard mutation(mutationLock_);
        if (!isActive()) return false;
        return change();
    }

private:
    mutable std::mutex lock_;
    std::mutex mutationLock_;
    bool active_ = true;
};

// What a pipeline holds for its virtual display: the display to capture, its state, window
// recovery and resizing. Releasing the lease revokes the recovery authority (when not yet
// revoked) and then gives the display back.
class HostDisplayLease {
public:
    using StateReader = std::function<RemoteDisplayState()>;
    using Recovery = std::function<HostWindowRecoveryResult()>;
    using Resize = std::function<bool(int width, int height)>;
    using Action = std::function<void()>;

    HostDisplayLease(std::uint32_t displayID, StateReader currentState = {},
                     std::shared_ptr<HostWindowRecoveryAuthority> recoveryAuthority = nullptr,
                     Recovery recoverWindows = {}, Action revoke = {}, Resize resize = {}, Action release = {})
        : displayID_(displayID),
          releaseDisplay_(std::move(release)),
          currentState_(std::move(currentState)),
          recoverWindows_(std::move(recoverWindows)),
          recoveryAuthority_(recoveryAuthority ? std::move(recoveryAuthority)
                                               : std::make_shared<HostWindowRecoveryAuthority>()),
          revokeDisplay_(std::move(revoke)),
          resize_(std::move(resize)) {}

    ~HostDisplayLease() {
        revokeRecoveryAuthority();
        if (releaseDisplay_) releaseDisplay_();
    }
    HostDisplayLease(const HostDisplayLease&) = delete;
    HostDisplayLease& operator=(const HostDisplayLease&) = delete;

    std::uint32_t displayID() const { return displayID_; }
    const StateReader& currentState() const { return currentState_; }
    const Recovery& recoverWindows() const { return recoverWindows_; }
    const Resize& resize() const { return resize_; }

    // Ends the permission to move windows and runs the revoke action, once.
    void revokeRecoveryAuthority() {
        if (!recoveryAuthority_->revoke()) return;
        if (auto revoke = std::exchange(revokeDisplay_, nullptr)) revoke();
    }

private:
    const std::uint32_t displayID_;
    Action releaseDisplay_;
    const StateReader currentState_;
    const Recovery recoverWindows_;
    const std::shared_ptr<HostWindowRecoveryAuthority> recoveryAuthority_;
    Action revokeDisplay_;
    const Resize resize_;
};

}  // namespace kavri
