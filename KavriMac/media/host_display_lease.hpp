#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "KavriMac/media/host_display_policy.hpp"
#include "KavriMac/wire/remote_display.hpp"

namespace kavri {

// The session's permission to move windows; once revoked it stays revoked. Thread-safe.
class HostWindowRecoveryAuthority {
public:
    bool isActive() const;
    // Whether it was active. Does not wait for a change in progress; none starts afterwards.
    bool revoke();
    // Runs `change` only while active, never two at once.
    bool perform(const std::function<bool()>& change);

private:
    mutable std::mutex lock_;  // guards active_
    std::mutex mutationLock_;  // held around each guarded change
    bool active_ = true;
};

// What a pipeline holds for its virtual display: the display to capture, its state, window
// recovery and resizing. Releasing the lease revokes the recovery authority (when not yet
// revoked) and then gives the display back, on whichever thread drops the last reference.
class HostDisplayLease {
public:
    using StateReader = std::function<RemoteDisplayState()>;
    using Recovery = std::function<HostWindowRecoveryResult()>;
    using Resize = std::function<bool(int width, int height)>;
    using Action = std::function<void()>;

    // A null authority is a new active one.
    HostDisplayLease(std::uint32_t displayID, StateReader currentState = {},
                     std::shared_ptr<HostWindowRecoveryAuthority> recoveryAuthority = nullptr,
                     Recovery recoverWindows = {}, Action revoke = {}, Resize resize = {}, Action release = {});
    ~HostDisplayLease();
    HostDisplayLease(const HostDisplayLease&) = delete;
    HostDisplayLease& operator=(const HostDisplayLease&) = delete;

    std::uint32_t displayID() const { return displayID_; }
    const StateReader& currentState() const { return currentState_; }
    // Answers (0, 0, unavailable) without recovering once the authority is revoked.
    const Recovery& recoverWindows() const { return recoverWindows_; }
    const Resize& resize() const { return resize_; }

    // Ends the permission to move windows and runs the revoke action, once.
    void revokeRecoveryAuthority();

private:
    const std::uint32_t displayID_;
    Action releaseDisplay_;
    const StateReader currentState_;
    const std::shared_ptr<HostWindowRecoveryAuthority> recoveryAuthority_;
    const Recovery recoverWindows_;
    Action revokeDisplay_;
    const Resize resize_;
};

}  // namespace kavri
