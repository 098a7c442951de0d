/*
 * Holds messages in a deque whose front is the one being written. next() marks the front as under
 * way, and finish() removes it and settles its completion through `deliver_`, after which next()
 * can hand out another. Nothing here locks, so calls must not overlap.
 */
#include "platform/network/send_queue.hpp"

namespace kavri {

SendQueue::SendQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

void SendQueue::push(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body,
                     NetworkConnection::SendCompletion completion) {
    if (cancelled_) return complete(std::move(completion), NetworkError::cancelled());
    sends_.push_back({{std::move(head), std::move(body)}, std::move(completion)});
}

SendQueue::Message* SendQueue::next() {
    if (writing_ || sends_.empty() || cancelled_) return nullptr;
    writing_ = true;
    // Later pushes and cancel() leave this element in place, so its buffers can be written from
    // until finish().
    return &sends_.front().message;
}

void SendQueue::finish(const boost::system::error_code& error) {
    writing_ = false;
    if (sends_.empty()) return;
    auto completion = std::move(sends_.front().completion);
    sends_.pop_front();
    std::optional<NetworkError> failure;
    // A write that succeeded reports no error even after cancel(); a failed one then reports the
    // cancellation instead of its own error.
    if (error) failure = cancelled_ ? NetworkError::cancelled() : NetworkError::fromErrorCode(error);
    complete(std::move(completion), std::move(failure));
}

void SendQueue::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // The send under way stays: it ends with its write.
    auto waiting = sends_.begin() + (writing_ ? 1 : 0);
    for (auto send = waiting; send != sends_.end(); ++send) complete(std::move(send->completion), NetworkError::cancelled());
    sends_.erase(waiting, sends_.end());
}

void SendQueue::complete(NetworkConnection::SendCompletion completion, std::optional<NetworkError> error) {
    // Calling an empty std::function throws, so a send without a completion is settled silently.
    if (completion) deliver_([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

}  // namespace kavri
