/*
 * Counts encoder slots against a fixed capacity and posts tear-downs to a worker queue. A
 * reservation from acquire is passed to retire, and its slot returns through giveBack, called by
 * the worker or by the destructor. The released flag lets only the first of those calls lower the
 * count.
 */
#include "KavriMac/host/host_encoder_cleanup.hpp"

#include "core/asio_queue.hpp"

#include <cstdio>
#include <cstdlib>

namespace kavri {

std::shared_ptr<HostEncoderCleanup> HostEncoderCleanup::make(int capacity) {
    return make(capacity, std::make_shared<AsioQueue>(std::string(workerLabel)));
}

std::shared_ptr<HostEncoderCleanup> HostEncoderCleanup::make(int capacity, std::shared_ptr<Queue> worker) {
    // Checked up front because a capacity of 0 would make acquire refuse each call, and a null
    // worker would only show at the first retire.
    if (capacity < 1 || !worker) {
        std::fprintf(stderr, "HostEncoderCleanup needs a capacity of at least 1 and a worker queue\n");
        std::abort();
    }
    return std::shared_ptr<HostEncoderCleanup>(new HostEncoderCleanup(capacity, std::move(worker)));
}

std::shared_ptr<HostEncoderCleanup::Reservation> HostEncoderCleanup::acquire() {
    std::lock_guard guard(lock_);
    // With capacity 2 the third caller gets null. Test and increment share one lock, so two
    // callers can't both take the last slot.
    if (count_ >= capacity_) return nullptr;
    ++count_;
    return std::shared_ptr<Reservation>(new Reservation(shared_from_this()));
}

void HostEncoderCleanup::retire(std::shared_ptr<Reservation> reservation, std::function<void()> operation,
                                std::function<void()> completion) {
    if (!reservation) return;
    {
        // Held only to claim the reservation. It must be free before the work runs, because
        // giveBack locks the same non-recursive mutex.
        std::lock_guard guard(reservation->lock_);
        if (reservation->released_ || reservation->retired_) return;
        reservation->retired_ = true;
    }
    worker_->post([reservation = std::move(reservation), operation = std::move(operation),
                   completion = std::move(completion)] {
        if (operation) operation();
        // Comes before the completion, so an acquire prompted by that completion can already find
        // the slot free.
        reservation->giveBack();
        if (completion) completion();
    });
}

int HostEncoderCleanup::count() const {
    std::lock_guard guard(lock_);
    return count_;
}

void HostEncoderCleanup::returnSlot() {
    std::lock_guard guard(lock_);
    --count_;
}

HostEncoderCleanup::Reservation::~Reservation() {
    // Also covers a retired reservation whose queued tear-down was dropped unrun: the slot
    // would otherwise be lost for the life of the session.
    giveBack();
}

bool HostEncoderCleanup::Reservation::released() const {
    std::lock_guard guard(lock_);
    return released_;
}

bool HostEncoderCleanup::Reservation::retired() const {
    std::lock_guard guard(lock_);
    return retired_;
}

void HostEncoderCleanup::Reservation::giveBack() {
    std::lock_guard guard(lock_);
    if (released_) return;
    released_ = true;
    owner_->returnSlot();
}

}  // namespace kavri
