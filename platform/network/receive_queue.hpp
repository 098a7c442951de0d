#pragma once

#include "platform/network/network_connection.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kavri {

// The receives asked of one connection, kept on its socket side and served one at a time in
// the order they were asked for. The connection does the reading; this queue decides what is
// read for next and how each read completes. Once the other side ended the stream, every later
// receive completes at once, empty; once cancelled, with the cancellation error.
class ReceiveQueue {
public:
    // Carries a completion to the owner's queue.
    using Deliver = std::function<void(std::function<void()>)>;

    // What the read under way fills: at least `minimum` and at most `maximum` bytes, into the
    // caller's storage `buffer`, which the connection takes.
    struct Read {
        std::size_t minimum;
        std::size_t maximum;
        std::vector<std::uint8_t> buffer;
    };

    explicit ReceiveQueue(Deliver deliver);

    // Asks for at least `minimum` (at least 1) and at most `maximum` (at least the minimum)
    // bytes. After cancel() it completes at once with the cancellation error.
    void push(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
              NetworkConnection::ReceiveCompletion completion);
    // The read to do next, now under way; none while one is under way, when none is asked for,
    // or after cancel(). After the end of the stream it completes the waiting receives instead.
    Read* next();
    // The read under way ended with `data` or with `error`; `endsStream` tells that the error
    // is the other side ending the stream, which completes the receive with what arrived.
    void finish(std::vector<std::uint8_t> data, const boost::system::error_code& error, bool endsStream);
    // The waiting receives complete with the cancellation error; one under way ends with its read.
    void cancel();

private:
    struct Receive {
        Read read;
        NetworkConnection::ReceiveCompletion completion;
    };

    Deliver deliver_;
    std::deque<Receive> receives_;
    bool reading_ = false;
    bool ended_ = false;
    bool cancelled_ = false;
};

}  // namespace kavri
