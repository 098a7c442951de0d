/*
 * Provides a cancellation flag shared by its copies, a timed wait on a queue that the flag can end
 * early, and a retry loop that puts such waits between attempts. Cancelling runs the handlers
 * directly, but a queue wait reports its early end through a posted block.
 */
#include "KavriMac/device/tips/cancellation.hpp"

namespace kavri {

void Cancellation::cancel() const {
    if (state_->cancelled) return;
    // The flag is set and the list moved out before any handler runs. A handler that cancels again
    // returns at once, and one that registers another has it run immediately, without changing the
    // list being walked.
    state_->cancelled = true;
    auto handlers = std::move(state_->handlers);
    state_->handlers.clear();
    for (auto& handler : handlers) handler();
}

void Cancellation::onCancel(std::function<void()> handler) const {
    if (state_->cancelled) {
        handler();
        return;
    }
    state_->handlers.push_back(std::move(handler));
}

Sleep queueSleep(Queue& queue) {
    // The queue is the owner's main queue, which outlives every store and flow on it.
    return [&queue](double seconds, const Cancellation& cancellation, std::function<void(bool)> done) {
        // The timer and the cancellation compete for this one callback. The first `finish` empties
        // the shared slot before calling, so a later one finds nothing to call.
        auto pending = std::make_shared<std::function<void(bool)>>(std::move(done));
        auto finish = [pending](bool completed) {
            auto callback = std::move(*pending);
            *pending = nullptr;
            if (callback) callback(completed);
        };
        if (cancellation.isCancelled()) {
            queue.post([finish] { finish(false); });
            return;
        }
        TimerHandle timer = queue.after(seconds, [finish] { finish(true); });
        cancellation.onCancel([&queue, timer, finish] {
            timer->cancel();
            queue.post([finish] { finish(false); });
        });
    };
}

namespace {

struct Retry : std::enable_shared_from_this<Retry> {
    std::vector<double> delays;
    Sleep sleep;
    Cancellation cancellation;
    std::function<void(std::size_t, std::function<void()>)> attempt;
    std::function<void()> exhausted;
    std::function<void()> stopped;

    void run(std::size_t index) {
        // With n delays, indexes 0 to n are attempts. Delays of 1 and 5 give attempt 0 at once,
        // attempt 1 a second after the first calls `next`, attempt 2 five seconds after the second
        // does, and index 3 is exhausted.
        if (index > delays.size()) {
            exhausted();
            return;
        }
        // The closures share ownership, because nothing else holds the object once
        // `retryAfterDelays` has returned.
        auto self = shared_from_this();
        auto go = [self, index] { self->attempt(index, [self, index] { self->run(index + 1); }); };
        if (index == 0) {
            go();
            return;
        }
        sleep(delays[index - 1], cancellation, [self, go](bool completed) {
            if (completed) {
                go();
            } else {
                self->stopped();
            }
        });
    }
};

}  // namespace

void retryAfterDelays(const std::vector<double>& delays, const Sleep& sleep, const Cancellation& cancellation,
                      std::function<void(std::size_t, std::function<void()>)> attempt,
                      std::function<void()> exhausted, std::function<void()> stopped) {
    auto retry = std::make_shared<Retry>();
    retry->delays = delays;
    retry->sleep = sleep;
    retry->cancellation = cancellation;
    retry->attempt = std::move(attempt);
    retry->exhausted = std::move(exhausted);
    retry->stopped = std::move(stopped);
    retry->run(0);
}

}  // namespace kavri
