#pragma once

#include "core/queue.hpp"
#include "platform/network/network_error.hpp"
#include "platform/network/network_parameters.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kavri {

struct ConnectionState {
    // This layer never waits for a better route: a connect error fails the connection, so
    // `waiting` is part of the vocabulary but not reported by the implementation here.
    enum class Kind { setup, preparing, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<NetworkError> error;  // with waiting and failed
};

// One TCP+TLS connection, in the server role (handed out by a NetworkListener) or the client
// role (made with `make`). It is started once on its owner's queue; every state change and
// every completion is delivered there, in order. Sockets run on an io_context of their own
// (the process's IoPool unless told otherwise), so the owner's queue is never blocked by them.
//
// Every member is called on the owner's queue, except that handlers may be set before `start`
// from the thread that made the connection. A connection keeps itself alive while work of it
// is pending; dropping the last reference closes the socket.
class NetworkConnection {
public:
    using StateHandler = std::function<void(const ConnectionState&)>;
    // `data` holds what was read; `isComplete` tells that the other side ended the stream.
    using ReceiveCompletion =
        std::function<void(std::vector<std::uint8_t> data, bool isComplete, std::optional<NetworkError> error)>;
    using SendCompletion = std::function<void(std::optional<NetworkError> error)>;

    // Client role: dials `endpoint` once started, then runs the TLS handshake.
    static std::shared_ptr<NetworkConnection> make(const NetworkEndpoint& endpoint, const NetworkParameters& parameters);
    // `io` must outlive the connection and everything it posts.
    static std::shared_ptr<NetworkConnection> make(const NetworkEndpoint& endpoint, const NetworkParameters& parameters,
                                                   boost::asio::io_context& io);

    virtual ~NetworkConnection() = default;

    // None removes the handler: no further states are delivered.
    virtual void setStateHandler(StateHandler handler) = 0;
    // The connection holds `queue` weakly: its owner keeps it, and once it is gone nothing more
    // is delivered.
    virtual void start(std::shared_ptr<Queue> queue) = 0;
    // Reads at least `minimum` (at least 1) and at most `maximum` bytes into `buffer`, whose
    // storage is reused (grown only when too small) and handed back in the completion.
    // Receives are served one at a time in the order they were asked for.
    virtual void receive(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
                         ReceiveCompletion completion) = 0;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
        receive(minimum, maximum, {}, std::move(completion));
    }
    // Writes `head` followed by `body` as one message, each from its own buffer; messages go
    // out in the order given. The completion runs once the bytes were handed to the socket, or
    // with the error that stopped them.
    virtual void send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) = 0;
    void send(std::vector<std::uint8_t> message, SendCompletion completion) {
        send({}, std::move(message), std::move(completion));
    }
    // Tears the connection down; pending work completes with an error. Idempotent.
    virtual void cancel() = 0;

    virtual std::optional<NetworkEndpoint> remoteEndpoint() const = 0;
    // The negotiated values once the connection is ready; none before.
    virtual std::optional<TlsMetadata> tlsMetadata() const = 0;
};

}  // namespace kavri
