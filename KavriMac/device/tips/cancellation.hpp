#pragma once

#include "core/queue.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace kavri {

// Cancellation of one piece of asynchronous work: the work checks `isCancelled()` after every
// wait and service call, and waits end early when it is cancelled. Used on one queue.
class Cancellation {
public:
    Cancellation() : state_(std::make_shared<State>()) {}

    // Idempotent; runs the registered handlers once, in order.
    void cancel() const;
    bool isCancelled() const { return state_->cancelled; }
    // Runs `handler` on cancellation (at once when already cancelled).
    void onCancel(std::function<void()> handler) const;

private:
    struct State {
        bool cancelled = false;
        std::vector<std::function<void()>> handlers;
    };
    std::shared_ptr<State> state_;
};

// An asynchronous wait of `seconds` that ends with true, or with false when `cancellation` ends
// it first. `done` runs exactly once.
using Sleep = std::function<void(double seconds, const Cancellation& cancellation, std::function<void(bool)> done)>;

// Waits on `queue`'s monotonic clock without tolerance. The queue must outlive the waits.
Sleep queueSleep(Queue& queue);

// One attempt at once, then one after each of `delays`: `attempt(index, next)` runs attempt
// `index` and calls `next()` to go on with the following one; after the last attempt `next()`
// calls `exhausted()`. A wait that fails (cancelled) calls `stopped()`.
void retryAfterDelays(const std::vector<double>& delays, const Sleep& sleep, const Cancellation& cancellation,
                      std::function<void(std::size_t index, std::function<void()> next)> attempt,
                      std::function<void()> exhausted, std::function<void()> stopped);

}  // namespace kavri
