#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "KavriMac/wire/control.hpp"
#include "core/queue.hpp"

namespace kavri {

// The two system actions a device may ask for: the applications launcher and Notification
// Center. One action runs at a time, each bounded by 1.2 s, and each outcome is reported at
// most once with the generation it was submitted under, so a late answer after cancel() is
// recognisable. Closures hold the object weakly: an action still running after the object is
// gone reports nothing.
class MacSystemActions final {
public:
    using Completion = std::function<void(bool success, std::int64_t generation)>;
    using Report = std::function<void(bool success)>;
    using OpenApps = std::function<void(Report completion)>;
    using Allowed = std::function<bool()>;
    using ToggleNotifications = std::function<bool(const Allowed& allowed)>;
    using Permission = std::function<bool()>;

    static constexpr double timeLimit = 1.2;
    static constexpr double searchLimit = 0.8;
    static constexpr float messagingTimeout = 0.1f;

    // The apps action runs on `mainQueue`, the Notification Center action on `workerQueue` and
    // the time limit on `limitQueue`, which a running search must not hold back: a concurrent
    // queue, or another than the worker. All three must outlive the object.
    MacSystemActions(Queue& mainQueue, Queue& workerQueue, Queue& limitQueue, OpenApps openApps = &openAppsAction,
                     ToggleNotifications toggleNotifications = &toggleNotificationsAction,
                     Permission permission = defaultPermission());
    MacSystemActions(const MacSystemActions&) = delete;
    MacSystemActions& operator=(const MacSystemActions&) = delete;

    // Returns at once. The completion runs at most once, on whichever queue or thread finishes
    // the action, never under the lock; at once with false while another action is in flight.
    void submit(Control::SystemAction action, Completion completion);
    // Forgets the action in flight and advances the generation.
    void cancel();
    bool isCurrent(std::int64_t generation) const;

private:
    struct State {
        mutable std::mutex lock;
        std::int64_t generation = 0;
        std::optional<std::uint64_t> activeRequest;
        std::uint64_t lastRequest = 0;
    };

    static void openAppsAction(Report completion);
    static bool toggleNotificationsAction(const Allowed& allowed);
    static Permission defaultPermission();

    Queue& mainQueue_;
    Queue& workerQueue_;
    Queue& limitQueue_;
    const OpenApps openApps_;
    const ToggleNotifications toggleNotifications_;
    const Permission permission_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kavri
