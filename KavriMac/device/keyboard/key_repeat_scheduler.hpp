#pragma once

#include "core/queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace kavri {

// Runs an action repeatedly after an initial delay, the way a held key repeats, until the action
// answers false or the scheduler is stopped, restarted or destroyed. Used only on the queue it
// is given (the main queue for the device's keyboard); `queue` must outlive the scheduler.
class KeyRepeatScheduler final {
public:
    using Action = std::function<bool()>;

    static constexpr double defaultDelay = 0.45;
    static constexpr double defaultInterval = 0.05;

    explicit KeyRepeatScheduler(Queue& queue);
    ~KeyRepeatScheduler();
    KeyRepeatScheduler(const KeyRepeatScheduler&) = delete;
    KeyRepeatScheduler& operator=(const KeyRepeatScheduler&) = delete;

    // Replaces any running repeat. A delay below 0 or an interval that is not above 0 (or either
    // not finite) starts nothing; the running repeat is still stopped.
    void start(Action action, double delay = defaultDelay, double interval = defaultInterval);
    void stop();

    std::uint64_t generation() const;

private:
    struct State;

    Queue& queue_;
    // Shared with the timer, which holds it weakly: a fire after the scheduler is gone does nothing.
    std::shared_ptr<State> state_;
};

}  // namespace kavri
