/*
 * Keeps receives in a deque whose front is the one being read for, and settles each through
 * `deliver_`. The connection's cycle is push, next, read, finish, then next again; push by itself
 * starts no read. Nothing here locks, so calls must not overlap.
 */
#include "platform/network/receive_queue.hpp"

#include <algorithm>

namespace kavri {

ReceiveQueue::ReceiveQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

void ReceiveQueue::push(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
                        NetworkConnection::ReceiveCompletion completion) {
    if (cancelled_) {
        deliver_([completion = std::move(completion)] { completion({}, false, NetworkError::cancelled()); });
        return;
    }
    // Asking for 0 to 0 bytes becomes 1 to 1, and 10 to 4 becomes 10 to 10, so the maximum is
    // never below the minimum.
    minimum = std::max<std::size_t>(minimum, 1);
    receives_.push_back({{minimum, std::max(maximum, minimum), std::move(buffer)}, std::move(completion)});
}

ReceiveQueue::Read* ReceiveQueue::next() {
    if (reading_ || receives_.empty() || cancelled_) return nullptr;
    // Receives pushed after the end of the stream are completed here, not in push, so next() has
    // to follow a push even then.
    if (ended_) {
        while (!receives_.empty()) {
            auto completion = std::move(receives_.front().completion);
            receives_.pop_front();
            deliver_([completion = std::move(completion)] { completion({}, true, std::nullopt); });
        }
        return nullptr;
    }
    reading_ = true;
    // The pointer survives further pushes, since push_back on a deque leaves its elements in
    // place; finish() removes the element.
    return &receives_.front().read;
}

void ReceiveQueue::finish(std::vector<std::uint8_t> data, const boost::system::error_code& error, bool endsStream) {
    reading_ = false;
    if (receives_.empty()) return;
    auto completion = std::move(receives_.front().completion);
    receives_.pop_front();
    // A read that succeeded hands over its bytes even if cancel() came meanwhile; only a failed
    // one becomes the cancellation error.
    if (!error) {
        deliver_([completion = std::move(completion), data = std::move(data)]() mutable {
            completion(std::move(data), false, std::nullopt);
        });
    } else if (endsStream && !cancelled_) {
        ended_ = true;
        deliver_([completion = std::move(completion), data = std::move(data)]() mutable {
            completion(std::move(data), true, std::nullopt);
        });
    } else {
        auto failure = cancelled_ ? NetworkError::cancelled() : NetworkError::fromErrorCode(error);
        deliver_([completion = std::move(completion), failure] { completion({}, false, failure); });
    }
}

void ReceiveQueue::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // The receive under way stays: it ends with its read.
    auto waiting = receives_.begin() + (reading_ ? 1 : 0);
    for (auto receive = waiting; receive != receives_.end(); ++receive)
        deliver_([completion = std::move(receive->completion)] { completion({}, false, NetworkError::cancelled()); });
    receives_.erase(waiting, receives_.end());
}

}  // namespace kavri
