/*
 * Carries a plain TCP stream from dialling, or from an accepted socket, until it is closed.
 * start() posts to the strand, where a client resolves and connects while a server goes straight
 * to becomeReady(). Receives and sends are posted to the same strand and wait in two queues until
 * the connection is ready; then readNext() and writeNext() each run one operation at a time and
 * start the next from its completion. States and completions travel back through deliver(), which
 * posts to the owner's queue.
 */
#include "platform/network/tcp_connection.hpp"

#include "core/io_pool.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace kavri {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

NetworkEndpoint endpointOf(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    // An IPv4 peer on a dual-stack socket appears as a mapped IPv6 address; unwrapping it gives
    // the same text as over an IPv4 socket.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return {address.to_string(), endpoint.port()};
}

}  // namespace

void TcpConnection::checkPlain(const NetworkParameters& parameters) {
    // One non-empty list is enough to refuse; the other parameters are not examined here.
    if (!parameters.tls.preSharedKeys.empty() || !parameters.tls.applicationProtocols.empty() ||
        !parameters.tls.cipherSuites.empty())
        throw NetworkError::tls("plain TCP takes no TLS options");
}

std::shared_ptr<NetworkConnection> TcpConnection::make(const NetworkEndpoint& endpoint,
                                                       const NetworkParameters& parameters) {
    return make(endpoint, parameters, IoPool::shared().context());
}

std::shared_ptr<NetworkConnection> TcpConnection::make(const NetworkEndpoint& endpoint,
                                                       const NetworkParameters& parameters, asio::io_context& io) {
    checkPlain(parameters);
    return std::make_shared<TcpConnection>(io, endpoint, parameters);
}

// The queues' deliveries go through this connection, which they are members of.
TcpConnection::TcpConnection(tcp::socket socket)
    : executor_(socket.get_executor()),
      socket_(std::move(socket)),
      receives_([this](std::function<void()> work) { deliver(std::move(work)); }),
      sends_([this](std::function<void()> work) { deliver(std::move(work)); }) {
    boost::system::error_code error;
    // The peer may be gone already. The error overload keeps the constructor from throwing, and
    // `remote_` then stays empty.
    auto remote = socket_.remote_endpoint(error);
    if (!error) remote_ = endpointOf(remote);
}

TcpConnection::TcpConnection(asio::io_context& io, NetworkEndpoint endpoint, NetworkParameters parameters)
    : executor_(asio::make_strand(io)),
      socket_(executor_),
      dial_(std::move(endpoint)),
      parameters_(std::move(parameters)),
      receives_([this](std::function<void()> work) { deliver(std::move(work)); }),
      sends_([this](std::function<void()> work) { deliver(std::move(work)); }) {}

// Set directly on the calling thread, so after start this belongs on the owner's queue, where
// deliverState() reads the handler.
void TcpConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

void TcpConnection::start(std::shared_ptr<Queue> queue) {
    if (started_ || !queue) return;
    started_ = true;
    queue_ = queue;
    asio::post(executor_, [self = shared_from_this()] {
        // A cancel() posted before this start has already closed the socket, so nothing may be
        // opened now.
        if (self->cancelled_) return;
        self->deliverState({ConnectionState::Kind::preparing, std::nullopt});
        // Only the client constructor fills `dial_`. An accepted socket is connected already and
        // its constructor recorded the peer, so no endpoint is passed on.
        if (self->dial_)
            self->connect();
        else
            self->becomeReady(std::nullopt);
    });
}

void TcpConnection::connect() {
    // The completion handler holds the resolver, because destroying it would abort the lookup.
    auto resolver = std::make_shared<tcp::resolver>(executor_);
    // The raw `this` stays valid because each handler that copies `fail` also holds `self`.
    auto fail = [this](const boost::system::error_code& error) {
        deliverState({ConnectionState::Kind::failed, NetworkError::fromErrorCode(error)});
    };
    resolver->async_resolve(
        dial_->host, std::to_string(dial_->port),
        asio::bind_executor(executor_, [self = shared_from_this(), resolver, fail](const boost::system::error_code& error,
                                                                                   tcp::resolver::results_type results) {
            // cancel() doesn't stop the lookup, so its result can still arrive; returning here
            // keeps a failed state from following the cancelled one.
            if (self->cancelled_) return;
            if (error) return fail(error);
            if (const auto& local = self->parameters_.requiredLocalEndpoint) {
                boost::system::error_code bindError;
                auto endpoint = tcp::endpoint(asio::ip::make_address(local->host, bindError), local->port);
                if (!bindError) self->socket_.open(endpoint.protocol(), bindError);
                if (!bindError && self->parameters_.allowLocalEndpointReuse)
                    self->socket_.set_option(tcp::socket::reuse_address(true), bindError);
                if (!bindError) self->socket_.bind(endpoint, bindError);
                if (bindError) return fail(bindError);
            }
            // Tries the resolved endpoints in turn and reports an error only when none of them
            // connects.
            asio::async_connect(self->socket_, results,
                                asio::bind_executor(self->executor_, [self, fail](const boost::system::error_code& connectError,
                                                                                  const tcp::endpoint& remote) {
                                    if (self->cancelled_) return;
                                    if (connectError) return fail(connectError);
                                    self->becomeReady(endpointOf(remote));
                                }));
        }));
}

void TcpConnection::becomeReady(std::optional<NetworkEndpoint> remote) {
    boost::system::error_code ignored;
    if (parameters_.tcp.noDelay) socket_.set_option(tcp::no_delay(true), ignored);
    // Must be set before the two calls below, which return at once without it; they pick up work
    // queued while connecting.
    ready_ = true;
    deliverState({ConnectionState::Kind::ready, std::nullopt}, std::move(remote));
    readNext();
    writeNext();
}

void TcpConnection::receive(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
                            ReceiveCompletion completion) {
    asio::post(executor_, [self = shared_from_this(), minimum, maximum, buffer = std::move(buffer),
                           completion = std::move(completion)]() mutable {
        self->receives_.push(minimum, maximum, std::move(buffer), std::move(completion));
        self->readNext();
    });
}

void TcpConnection::readNext() {
    if (!ready_) return;
    auto* read = receives_.next();
    if (!read) return;
    // The caller's storage is reused; only a grown part is zero-filled.
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(read->buffer));
    // With minimum 4 and maximum 1024 the buffer is sized to 1024; if 10 bytes arrive, the read
    // completes and the buffer shrinks to 10.
    buffer->resize(read->maximum);
    asio::async_read(socket_, asio::buffer(*buffer), asio::transfer_at_least(read->minimum),
                     asio::bind_executor(executor_, [self = shared_from_this(), buffer](const boost::system::error_code& error,
                                                                                        std::size_t count) {
                         buffer->resize(count);
                         // After an error the count may be below the minimum; the bytes that did
                         // arrive are still passed on, with end of stream flagged separately.
                         self->receives_.finish(std::move(*buffer), error, error == asio::error::eof);
                         self->readNext();
                     }));
}

void TcpConnection::send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) {
    asio::post(executor_, [self = shared_from_this(), head = std::move(head), body = std::move(body),
                           completion = std::move(completion)]() mutable {
        self->sends_.push(std::move(head), std::move(body), std::move(completion));
        self->writeNext();
    });
}

void TcpConnection::writeNext() {
    if (!ready_) return;
    // The write refers to the message's own storage without copying it, so the message has to stay
    // in place until finish(). Two overlapping writes could mix their bytes on the stream.
    auto* message = sends_.next();
    if (!message) return;
    // One gathered write: head and body from their own buffers.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(message->head), asio::buffer(message->body)};
    asio::async_write(socket_, parts,
                      asio::bind_executor(executor_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                                 std::size_t) {
                          self->sends_.finish(error);
                          self->writeNext();
                      }));
}

void TcpConnection::cancel() {
    // Read here, on the owner's queue, where start() writes it.
    asio::post(executor_, [self = shared_from_this(), started = started_] {
        // A repeated cancel stops here, so the cancelled state is posted at most once.
        if (self->cancelled_) return;
        self->cancelled_ = true;
        boost::system::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
        // Operations under way complete with an error, and their handlers still call finish() on
        // the queues.
        self->socket_.close(ignored);
        // Work that never reached the socket ends here; work under way ends with its operation.
        self->receives_.cancel();
        self->sends_.cancel();
        if (started) self->deliverState({ConnectionState::Kind::cancelled, std::nullopt});
    });
}

void TcpConnection::deliverState(ConnectionState state, std::optional<NetworkEndpoint> remote) {
    deliver([self = shared_from_this(), state = std::move(state), remote = std::move(remote)] {
        // Stored first, so a ready handler can already read remoteEndpoint().
        if (remote) self->remote_ = remote;
        // Copied: the handler may remove itself while it runs.
        auto handler = self->stateHandler_;
        // No state follows this one, and dropping the handler breaks a reference cycle if it
        // captured the connection.
        if (state.kind == ConnectionState::Kind::cancelled) self->stateHandler_ = nullptr;
        if (handler) handler(state);
    });
}

void TcpConnection::deliver(std::function<void()> work) {
    // Once the owner's queue is gone the work is dropped without being run, completions included.
    if (auto queue = queue_.lock()) queue->post(std::move(work));
}

}  // namespace kavri
