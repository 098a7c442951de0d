#pragma once

#include "platform/network/network_connection.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kavri {

// The messages given to one connection to send, kept on its socket side and written one at a
// time in the order given. The connection does the writing; this queue decides what is written
// next and how each send completes. Once cancelled, every later send completes at once with the
// cancellation error.
class SendQueue {
public:
    // Carries a completion to the owner's queue.
    using Deliver = std::function<void(std::function<void()>)>;

    // One message: `head` followed by `body`, each from its own buffer.
    struct Message {
        std::vector<std::uint8_t> head;
        std::vector<std::uint8_t> body;
    };

    explicit SendQueue(Deliver deliver);

    // After cancel() the completion runs at once with the cancellation error.
    void push(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, NetworkConnection::SendCompletion completion);
    // The message to write next, now under way; none while one is under way, when none waits,
    // or after cancel(). It stays in place until finish().
    Message* next();
    // The write under way ended, with `error` if it failed.
    void finish(const boost::system::error_code& error);
    // The waiting sends complete with the cancellation error; one under way ends with its write.
    void cancel();

private:
    struct Send {
        Message message;
        NetworkConnection::SendCompletion completion;
    };

    void complete(NetworkConnection::SendCompletion completion, std::optional<NetworkError> error);

    Deliver deliver_;
    std::deque<Send> sends_;
    bool writing_ = false;
    bool cancelled_ = false;
};

}  // namespace kavri
