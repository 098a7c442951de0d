#pragma once

#include "core/queue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace kavri {

// The session's pool of encoder slots. Every video encoder holds a slot from before its creation
// until its tear-down has finished, so at most `capacity` encoders exist or are being torn down
// across all pipelines. Tear-downs run one after another on the pool's worker queue.
//
// acquire() and retire() are called on the session queue; slot returns and completions happen on
// the worker; a reservation may be destroyed on either.
class HostEncoderCleanup : public std::enable_shared_from_this<HostEncoderCleanup> {
public:
    static constexpr int defaultCapacity = 2;
    static constexpr std::string_view workerLabel = "orbitlane.kavri.host.encoder-cleanup";

    // One taken slot. It gives the slot back exactly once: when its tear-down has finished, or
    // when it is destroyed without one having run.
    class Reservation {
    public:
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        bool released() const;
        bool retired() const;

    private:
        friend class HostEncoderCleanup;
        explicit Reservation(std::shared_ptr<HostEncoderCleanup> owner) : owner_(std::move(owner)) {}
        void giveBack();

        std::shared_ptr<HostEncoderCleanup> owner_;  // strong: the pool outlives its reservations
        mutable std::mutex lock_;
        bool released_ = false;
        bool retired_ = false;
    };

    // A pool with its own serial worker, labelled `workerLabel`. A capacity below 1 is a
    // programming error and stops the program.
    static std::shared_ptr<HostEncoderCleanup> make(int capacity = defaultCapacity);
    // The same on a worker of the caller's (tests pass a manual queue); it must be serial.
    static std::shared_ptr<HostEncoderCleanup> make(int capacity, std::shared_ptr<Queue> worker);

    HostEncoderCleanup(const HostEncoderCleanup&) = delete;
    HostEncoderCleanup& operator=(const HostEncoderCleanup&) = delete;

    // A new slot, or none when all are taken.
    std::shared_ptr<Reservation> acquire();
    // Runs `operation` on the worker, gives the slot back once it has returned, then runs
    // `completion` there too. Returns at once; a reservation already retired or released is left
    // alone and nothing runs. Completions must hop to their own queue before touching its state.
    void retire(std::shared_ptr<Reservation> reservation, std::function<void()> operation,
                std::function<void()> completion);

    int capacity() const { return capacity_; }
    const std::shared_ptr<Queue>& worker() const { return worker_; }
    // Slots taken right now.
    int count() const;

private:
    HostEncoderCleanup(int capacity, std::shared_ptr<Queue> worker)
        : worker_(std::move(worker)), capacity_(capacity) {}
    void returnSlot();

    mutable std::mutex lock_;  // guards count_; always taken after a reservation's lock
    std::shared_ptr<Queue> worker_;
    const int capacity_;
    int count_ = 0;
};

}  // namespace kavri
