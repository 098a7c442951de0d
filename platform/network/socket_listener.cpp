/*
 * Accepts TCP connections and hands each one to the owner's queue. The acceptor, the retry timer
 * and the cancelled flag are used on one strand, while the handlers and the bound port are used on
 * the owner's queue. start() posts open(), which binds, reports ready and begins a loop that
 * accept() keeps going by calling itself again. cancel() posts to the same strand, so it never
 * runs in the middle of a completion.
 */
#include "platform/network/socket_listener.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

namespace kavri {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

SocketListener::SocketListener(asio::io_context& io, NetworkParameters parameters, std::uint16_t port,
                               MakeConnection makeConnection)
    : io_(io),
      executor_(asio::make_strand(io)),
      acceptor_(executor_),
      retry_(executor_),
      parameters_(std::move(parameters)),
      requestedPort_(port),
      makeConnection_(std::move(makeConnection)) {}

void SocketListener::assertOnOwnerQueue() const {
    // Before start, and once the queue is gone, the weak pointer yields nothing and no check is
    // made.
    if (auto queue = queue_.lock()) assertOnQueue(*queue);
}

void SocketListener::setStateHandler(StateHandler handler) {
    assertOnOwnerQueue();
    stateHandler_ = std::move(handler);
}

void SocketListener::setNewConnectionHandler(NewConnectionHandler handler) {
    assertOnOwnerQueue();
    connectionHandler_ = std::move(handler);
}

void SocketListener::start(std::shared_ptr<Queue> queue) {
    if (queue) assertOnQueue(*queue);
    // A null queue leaves `started_` false, so a later start with a real queue still works.
    if (started_ || !queue) return;
    started_ = true;
    queue_ = queue;
    asio::post(executor_, [self = shared_from_this()] { self->open(); });
}

void SocketListener::cancel() {
    assertOnOwnerQueue();
    // Read here, on the owner's queue, where start() writes it.
    asio::post(executor_, [self = shared_from_this(), started = started_] {
        if (self->cancelled_) return;
        self->cancelled_ = true;
        boost::system::error_code ignored;
        // A pending accept or retry wait then completes with an error; a completion already queued
        // as a success stops at the flag instead.
        self->acceptor_.close(ignored);
        self->retry_.cancel();
        if (started) self->deliverState({ListenerState::Kind::cancelled, std::nullopt});
    });
}

boost::system::error_code SocketListener::bind() {
    boost::system::error_code error;
    std::uint16_t port = requestedPort_;
    tcp::endpoint local;
    if (const auto& required = parameters_.requiredLocalEndpoint) {
        // A non-zero port in the required endpoint wins: 5000 requested and 6000 required gives
        // 6000, while 5000 and 0 gives 5000.
        if (required->port != 0) port = required->port;
        local = tcp::endpoint(asio::ip::make_address(required->host, error), port);
        if (!error) acceptor_.open(local.protocol(), error);
    } else {
        // Every address: IPv6 with mapped IPv4 where the system has IPv6, else IPv4.
        local = tcp::endpoint(tcp::v6(), port);
        acceptor_.open(tcp::v6(), error);
        // Has to be set before bind; if the system refuses it, the IPv4 branch below takes over.
        if (!error) acceptor_.set_option(asio::ip::v6_only(false), error);
        if (error) {
            boost::system::error_code ignored;
            // The IPv6 socket may be open already, and opening an open acceptor again is an error.
            acceptor_.close(ignored);
            local = tcp::endpoint(tcp::v4(), port);
            error.clear();
            acceptor_.open(tcp::v4(), error);
        }
    }
    if (!error && parameters_.allowLocalEndpointReuse) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(local, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

void SocketListener::open() {
    if (cancelled_) return;
    auto error = bind();
    if (error) return fail(error);
    // With port 0 the system picks one, so the port is read back from the socket.
    deliverState({ListenerState::Kind::ready, std::nullopt}, acceptor_.local_endpoint(error).port());
    accept();
}

void SocketListener::fail(const boost::system::error_code& error) {
    boost::system::error_code ignored;
    // No accept is armed again after this. `cancelled_` stays false, so a later cancel() still
    // reports its own state.
    acceptor_.close(ignored);
    deliverState({ListenerState::Kind::failed, NetworkError::fromErrorCode(error)});
}

void SocketListener::accept() {
    if (cancelled_) return;
    // The new socket gets its own strand, so connections don't wait for each other; the completion
    // runs on the acceptor's.
    acceptor_.async_accept(
        asio::make_strand(io_),
        asio::bind_executor(executor_, [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
            if (self->cancelled_) return;
            if (!error) {
                boost::system::error_code ignored;
                if (self->parameters_.tcp.noDelay) socket.set_option(tcp::no_delay(true), ignored);
                auto connection = self->makeConnection_(std::move(socket));
                if (auto queue = self->queue_.lock())
                    queue->post([self, connection] {
                        auto handler = self->connectionHandler_;
                        // Without a handler nobody would ever close it.
                        if (handler)
                            handler(connection);
                        else
                            connection->cancel();
                    });
                return self->accept();
            }
            // A connection that vanished before it was taken is no reason to stop; a shortage
            // of descriptors is waited out.
            if (error == asio::error::connection_aborted) return self->accept();
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory) {
                // The waiting connection stays in the backlog, so an immediate retry would fail
                // again and spin.
                self->retry_.expires_after(std::chrono::milliseconds(100));
                self->retry_.async_wait(asio::bind_executor(self->executor_, [self](const boost::system::error_code& waitError) {
                    if (!waitError) self->accept();
                }));
                return;
            }
            self->fail(error);
        }));
}

void SocketListener::deliverState(ListenerState state, std::optional<std::uint16_t> bound) {
    auto queue = queue_.lock();
    if (!queue) return;
    queue->post([self = shared_from_this(), state = std::move(state), bound] {
        // Stored before the handler runs, so a ready handler can already read port().
        if (bound) self->boundPort_ = bound;
        // Copied: the handler may remove itself while it runs.
        auto handler = self->stateHandler_;
        if (handler) handler(state);
    });
}

}  // namespace kavri
