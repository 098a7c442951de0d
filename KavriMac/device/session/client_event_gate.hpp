/*
 * Filters events by connection generation and hands values between threads through a bounded
 * queue. The gate is plain state without a lock. The delivery queues values under its mutex and
 * keeps at most one drain scheduled; each drain delivers one value and schedules the next while
 * values remain.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kavri {

// Lets an owner ignore events of connection generations older than the one it waits for, and
// numbers the user's selections. Kept on one thread by its owner.
class ClientEventGate {
public:
    std::uint64_t selection = 0;

    std::uint64_t beginSelection() { return ++selection; }
    // The generation passed in is itself already too old: willConnect(4) makes 5 the lowest
    // accepted.
    void willConnect(std::uint64_t after) { minimumGeneration_ = after + 1; }
    void invalidate(std::uint64_t after) {
        // A selection number handed out earlier no longer equals selection after this.
        ++selection;
        minimumGeneration_ = after + 1;
    }
    bool accepts(std::uint64_t generation, std::uint64_t current) const {
        // Both tests are needed. With a minimum of 5, generation 4 is refused even while 4 is
        // still current, and 5 is refused once 6 is current.
        return generation >= minimumGeneration_ && generation == current;
    }

private:
    std::uint64_t minimumGeneration_ = 0;
};

// Hands values made on one thread to a consumer elsewhere through the caller's scheduling
// function, keeping only the newest `capacity` when the consumer falls behind. enqueue, clear and
// pendingCount may be called from any thread; deliver and discard never run under the lock.
template <typename Value>
class LatestValueDelivery : public std::enable_shared_from_this<LatestValueDelivery<Value>> {
public:
    using Schedule = std::function<void(std::function<void()> drain)>;

    static std::shared_ptr<LatestValueDelivery> make(int capacity, Schedule schedule, std::function<void(Value)> deliver,
                                                     std::function<void(Value)> discard) {
        return std::shared_ptr<LatestValueDelivery>(
            new LatestValueDelivery(capacity, std::move(schedule), std::move(deliver), std::move(discard)));
    }
    ~LatestValueDelivery() {
        for (auto& value : pending_) discard_(std::move(value));
    }

    int capacity() const { return capacity_; }
    int pendingCount() const {
        std::lock_guard guard(lock_);
        return static_cast<int>(pending_.size());
    }

    void enqueue(Value value) {
        // The displaced value is moved out under the lock but discarded after it, so a discard
        // function that calls back into this object does not deadlock.
        std::optional<Value> dropped;
        bool wasScheduled = false;
        {
            std::lock_guard guard(lock_);
            if (static_cast<int>(pending_.size()) >= capacity_) {
                dropped = std::move(pending_.front());
                pending_.pop_front();
            }
            pending_.push_back(std::move(value));
            wasScheduled = scheduled_;
            scheduled_ = true;
        }
        if (dropped) discard_(std::move(*dropped));
        if (!wasScheduled) scheduleDrain();
    }

    // Leaves scheduled_ alone: a drain already on its way finds nothing and resets it, or delivers
    // a value enqueued in the meantime.
    void clear() {
        std::deque<Value> taken;
        {
            std::lock_guard guard(lock_);
            taken.swap(pending_);
        }
        for (auto& value : taken) discard_(std::move(value));
    }

private:
    // A capacity below 1 becomes 1; with 0, enqueue would take the front of an empty deque.
    LatestValueDelivery(int capacity, Schedule schedule, std::function<void(Value)> deliver,
                        std::function<void(Value)> discard)
        : capacity_(capacity < 1 ? 1 : capacity),
          schedule_(std::move(schedule)),
          deliver_(std::move(deliver)),
          discard_(std::move(discard)) {}

    void scheduleDrain() {
        // A scheduled drain does not keep the object alive; values left over then go to discard in
        // the destructor.
        std::weak_ptr<LatestValueDelivery> weak = this->weak_from_this();
        schedule_([weak] {
            if (auto self = weak.lock()) self->drain();
        });
    }

    void drain() {
        std::optional<Value> next;
        {
            std::lock_guard guard(lock_);
            if (!pending_.empty()) {
                next = std::move(pending_.front());
                pending_.pop_front();
            }
        }
        // scheduled_ is still true here, so an enqueue during delivery adds its value without
        // scheduling a second drain.
        if (next) deliver_(std::move(*next));
        bool again = false;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                scheduled_ = false;
            } else {
                again = true;
            }
        }
        if (again) scheduleDrain();
    }

    mutable std::mutex lock_;
    std::deque<Value> pending_;
    bool scheduled_ = false;
    const int capacity_;
    const Schedule schedule_;
    const std::function<void(Value)> deliver_;
    const std::function<void(Value)> discard_;
};

}  // namespace kavri
