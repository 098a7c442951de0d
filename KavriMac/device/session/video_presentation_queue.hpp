/*
 * Buffers timestamped values between a producer and a periodic reader, and hands each discarded
 * value back instead of destroying it, so that the caller can still acknowledge it. A producer
 * calls append; on each display refresh VideoPlayout calls dropStale, then isReady, then
 * removeFirst. That order matters, because trimming changes the count that isReady compares with
 * its holding depth. The trim counter and the primed flag carry over from one refresh to the next.
 */
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace kavri {

// Decoded frames waiting for the display, oldest first, with the rules for dropping them when
// the display falls behind. Owned by one caller on one queue; times are uptime seconds.
template <typename T>
class VideoPresentationQueue {
public:
    struct Entry {
        T value;
        double arrival = 0;
    };

    VideoPresentationQueue(int capacity, std::optional<double> latencyBudget, int steadyDepth, int trimAfterTicks = 12)
        : capacity_(std::min(std::max(capacity, 1), latencyBudget ? 12 : 3)),
          latencyBudget_(latencyBudget),
          steadyDepth_(std::max(steadyDepth, 0)),
          trimAfterTicks_(std::max(trimAfterTicks, 1)) {}

    std::optional<T> append(T value) { return append(std::move(value), 0); }
    // The evicted oldest value when the queue was full.
    std::optional<T> append(T value, double at) {
        std::optional<T> evicted;
        if (static_cast<int>(entries_.size()) >= capacity_) {
            evicted = std::move(entries_.front().value);
            entries_.pop_front();
        }
        entries_.push_back({std::move(value), at});
        return evicted;
    }

    std::vector<T> dropStale(double now, double delay) {
        std::vector<T> dropped;
        if (!latencyBudget_) return dropped;
        while (entries_.size() > 1 && now - entries_.front().arrival > delay + *latencyBudget_) takeFirst(dropped);
        if (delay > 0 || static_cast<int>(entries_.size()) <= steadyDepth_) {
            ticksAboveSteadyDepth_ = 0;
            return dropped;
        }
        const int ticks = ticksAboveSteadyDepth_ + 1;
        ticksAboveSteadyDepth_ = std::min(ticks, trimAfterTicks_);
        // The counter stays at its limit, so once the patience runs out each further call drops
        // one more. With a steady depth of 2, a limit of 12 and a constant 4 entries, calls 1 to
        // 11 drop nothing and call 12 drops one.
        if (ticks >= trimAfterTicks_ && entries_.size() > 1) takeFirst(dropped);
        return dropped;
    }

    bool isReady(int holding) {
        if (entries_.empty()) {
            primed_ = false;
            return false;
        }
        // With holding at 2, playback starts at the third entry and then continues down to the
        // last one. Only a call that finds the queue empty makes it wait for the depth again.
        if (holding > 0 && static_cast<int>(entries_.size()) <= holding) return primed_;
        primed_ = true;
        return true;
    }

    std::vector<T> dropAllButNewest() {
        std::vector<T> dropped;
        while (entries_.size() > 1) takeFirst(dropped);
        return dropped;
    }

    std::optional<T> removeFirst() {
        if (entries_.empty()) return std::nullopt;
        T value = std::move(entries_.front().value);
        entries_.pop_front();
        return value;
    }

    std::vector<T> drain() {
        std::vector<T> all;
        while (!entries_.empty()) takeFirst(all);
        return all;
    }

    const T* first() const { return entries_.empty() ? nullptr : &entries_.front().value; }
    int count() const { return static_cast<int>(entries_.size()); }
    int capacity() const { return capacity_; }
    std::optional<double> latencyBudget() const { return latencyBudget_; }

private:
    void takeFirst(std::vector<T>& into) {
        into.push_back(std::move(entries_.front().value));
        entries_.pop_front();
    }

    std::deque<Entry> entries_;
    int capacity_;
    std::optional<double> latencyBudget_;
    int steadyDepth_;
    int trimAfterTicks_;
    int ticksAboveSteadyDepth_ = 0;
    bool primed_ = false;
};

}  // namespace kavri
