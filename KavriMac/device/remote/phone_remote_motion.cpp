/*
 * Carries pointer motion as running totals, so that a lost message costs no distance once a later
 * one arrives. Each reliable control ends an epoch, and both ends then restart their count and
 * totals from zero. Sender and receiver must therefore begin together at epoch 0.
 */
#include "KavriMac/device/remote/phone_remote_motion.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kavri {
namespace {

// The counters would need 2^64 controls to wrap; reaching that is a broken program.
void increment(std::uint64_t& counter) {
    if (counter == std::numeric_limits<std::uint64_t>::max()) std::abort();
    ++counter;
}

bool older(const PhoneRemoteMessage& a, const PhoneRemoteMessage& b) {
    return a.epoch < b.epoch || (a.epoch == b.epoch && a.sequence < b.sequence);
}

}  // namespace

void PhoneRemoteMotionSender::send(const Control& control, const Deliver& deliver) {
    if (control.kind == Control::Kind::move) {
        increment(sequence_);
        totalX_ += control.x;
        totalY_ += control.y;
        deliver(PhoneRemoteMessage(Control(Control::Kind::move), epoch_, sequence_, totalX_, totalY_));
        return;
    }
    // Delivery comes before the reset: if it throws, epoch and totals stay unchanged and a retry
    // carries the same numbers.
    deliver(PhoneRemoteMessage(control, epoch_, sequence_, totalX_, totalY_));
    increment(epoch_);
    sequence_ = 0;
    totalX_ = 0;
    totalY_ = 0;
}

void PhoneRemoteMotionReceiver::advance(const PhoneRemoteMessage& message, std::vector<Control>& out) {
    // With x totals 3, 7 and 12 and the second message lost, the receiver emits 3 and then 12 - 3
    // = 9.
    double dx = message.x - appliedX_;
    double dy = message.y - appliedY_;
    if (dx != 0 || dy != 0) out.push_back(Control::move(dx, dy));
    appliedX_ = message.x;
    appliedY_ = message.y;
    sequence_ = std::max(sequence_, message.sequence);
}

std::vector<Control> PhoneRemoteMotionReceiver::receive(const PhoneRemoteMessage& message) {
    std::vector<Control> out;
    if (!message.reliable()) {
        if (message.epoch == epoch_) {
            // A late or duplicate motion is skipped, as its distance is already in the newer
            // total.
            if (message.sequence > sequence_) advance(message, out);
        } else if (message.epoch > epoch_) {
            if (!waiting_ || older(*waiting_, message)) waiting_ = message;
        }
        return out;
    }
    // The control carries the epoch's final totals, so motion lost just before a click is made up
    // before the click is forwarded.
    if (message.epoch == epoch_) advance(message, out);
    out.push_back(message.control);
    // decode refuses the last epoch value; one made some other way is delivered like a stale
    // control, without a next epoch to move to.
    if (message.epoch < epoch_ || message.epoch == std::numeric_limits<std::uint64_t>::max()) return out;
    epoch_ = message.epoch + 1;
    sequence_ = 0;
    appliedX_ = 0;
    appliedY_ = 0;
    // Motion held for the epoch now starting is applied at once; motion for a skipped epoch is
    // discarded, and for a later one stays held.
    if (waiting_ && waiting_->epoch <= epoch_) {
        auto held = *waiting_;
        waiting_.reset();
        if (held.epoch == epoch_) advance(held, out);
    }
    return out;
}

}  // namespace kavri
