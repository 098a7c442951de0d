/*
 * Repeats an action with a one-shot timer for the delay and then a periodic one. The scheduler and
 * its timers meet in State, whose generation rises at each stop. A callback compares the
 * generation it was started with and does nothing if that has passed, which covers a fire already
 * queued when its timer is cancelled.
 */
#include "KavriMac/device/keyboard/key_repeat_scheduler.hpp"

#include <cmath>
#include <utility>

namespace kavri {

struct KeyRepeatScheduler::State {
    TimerHandle timer;
    std::uint64_t generation = 0;

    void stop() {
        ++generation;
        if (auto current = std::exchange(timer, nullptr)) current->cancel();
    }

    // A fire of the repeat started in `started`; a late one, queued before a stop, does nothing.
    static void fire(const std::weak_ptr<State>& weak, std::uint64_t started, const Action& action) {
        auto state = weak.lock();
        if (!state || state->generation != started) return;
        // The action may itself restart the scheduler; the second comparison keeps its false
        // answer from stopping the new repeat.
        if (!action() && state->generation == started) state->stop();
    }
};

KeyRepeatScheduler::KeyRepeatScheduler(Queue& queue) : queue_(queue), state_(std::make_shared<State>()) {}

KeyRepeatScheduler::~KeyRepeatScheduler() { state_->stop(); }

void KeyRepeatScheduler::start(Action action, double delay, double interval) {
    // Must come before the generation is read, since stopping raises it.
    stop();
    if (!std::isfinite(delay) || !std::isfinite(interval) || delay < 0 || interval <= 0) return;
    const std::uint64_t started = state_->generation;
    std::weak_ptr<State> weak = state_;
    auto shared = std::make_shared<Action>(std::move(action));
    // The first fire comes after `delay`; from it the repeat runs every `interval`.
    Queue* queue = &queue_;
    state_->timer = queue_.after(delay, [queue, weak, started, shared, interval] {
        auto state = weak.lock();
        if (!state || state->generation != started) return;
        // Set up before the first fire, so an action that answers false at once cancels this timer
        // too.
        state->timer = queue->every(interval, [weak, started, shared] { State::fire(weak, started, *shared); });
        State::fire(weak, started, *shared);
    });
}

void KeyRepeatScheduler::stop() { state_->stop(); }

std::uint64_t KeyRepeatScheduler::generation() const { return state_->generation; }

}  // namespace kavri
