#include "platform/network/tls_connection.hpp"

#include "core/io_pool.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

namespace kavri {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

NetworkEndpoint endpointOf(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return {address.to_string(), endpoint.port()};
}

NetworkError cancelledError() { return NetworkError::fromErrorCode(asio::error::operation_aborted); }

bool endsStream(const boost::system::error_code& error) {
    // A peer that closes TCP without a TLS close alert ends the stream as well; the frame layer
    // has its own lengths and notices a cut frame.
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

TlsMetadata metadataOf(SSL* ssl) {
    TlsMetadata metadata;
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &protocol, &length);
    if (protocol && length > 0) metadata.applicationProtocol = std::string(reinterpret_cast<const char*>(protocol), length);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl))
        metadata.cipherSuite = SSL_CIPHER_get_protocol_id(cipher);
    metadata.protocolVersion = static_cast<std::uint16_t>(SSL_version(ssl));
    return metadata;
}

}  // namespace

std::shared_ptr<NetworkConnection> NetworkConnection::make(const NetworkEndpoint& endpoint,
                                                           const NetworkParameters& parameters) {
    return make(endpoint, parameters, IoPool::shared().context());
}

std::shared_ptr<NetworkConnection> NetworkConnection::make(const NetworkEndpoint& endpoint,
                                                           const NetworkParameters& parameters,
                                                           boost::asio::io_context& io) {
    auto context = TlsContext::make(parameters.tls, TlsContext::Role::client);
    return std::make_shared<TlsConnection>(io, endpoint, parameters, std::move(context));
}

TlsConnection::TlsConnection(tcp::socket socket, std::shared_ptr<TlsContext> context)
    : executor_(socket.get_executor()),
      stream_(std::move(socket), context->ssl()),
      context_(std::move(context)) {
    boost::system::error_code error;
    auto remote = stream_.next_layer().remote_endpoint(error);
    if (!error) remote_ = endpointOf(remote);
}

TlsConnection::TlsConnection(asio::io_context& io, NetworkEndpoint endpoint, NetworkParameters parameters,
                             std::shared_ptr<TlsContext> context)
    : executor_(asio::make_strand(io)),
      stream_(tcp::socket(executor_), context->ssl()),
      context_(std::move(context)),
      dial_(std::move(endpoint)),
      parameters_(std::move(parameters)) {}

TlsConnection::~TlsConnection() = default;

void TlsConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

void TlsConnection::start(std::shared_ptr<Queue> queue) {
    if (started_ || !queue) return;
    started_ = true;
    queue_ = queue;
    asio::post(executor_, [self = shared_from_this()] {
        if (self->cancelled_) return;
        self->deliverState({ConnectionState::Kind::preparing, std::nullopt});
        if (self->dial_)
            self->connect();
        else
            self->handshake();
    });
}

void TlsConnection::connect() {
    auto resolver = std::make_shared<tcp::resolver>(executor_);
    resolver->async_resolve(
        dial_->host, std::to_string(dial_->port),
        asio::bind_executor(executor_, [self = shared_from_this(), resolver](const boost::system::error_code& error,
                                                                             tcp::resolver::results_type results) {
            if (self->cancelled_) return;
            if (error) return self->fail(error);
            auto& socket = self->stream_.next_layer();
            if (self->parameters_.requiredLocalEndpoint) {
                boost::system::error_code bindError;
                auto local = tcp::endpoint(asio::ip::make_address(self->parameters_.requiredLocalEndpoint->host, bindError),
                                           self->parameters_.requiredLocalEndpoint->port);
                if (!bindError) socket.open(local.protocol(), bindError);
                if (!bindError && self->parameters_.allowLocalEndpointReuse)
                    socket.set_option(tcp::socket::reuse_address(true), bindError);
                if (!bindError) socket.bind(local, bindError);
                if (bindError) return self->fail(bindError);
            }
            asio::async_connect(
                socket, results,
                asio::bind_executor(self->executor_, [self](const boost::system::error_code& connectError,
                                                            const tcp::endpoint& remote) {
                    if (self->cancelled_) return;
                    if (connectError) return self->fail(connectError);
                    boost::system::error_code ignored;
                    if (self->parameters_.tcp.noDelay)
                        self->stream_.next_layer().set_option(tcp::no_delay(true), ignored);
                    self->deliver([self, endpoint = endpointOf(remote)] { self->remote_ = endpoint; });
                    self->handshake();
                }));
        }));
}

void TlsConnection::handshake() {
    auto role = context_->role() == TlsContext::Role::server ? asio::ssl::stream_base::server
                                                              : asio::ssl::stream_base::client;
    stream_.async_handshake(role, asio::bind_executor(executor_, [self = shared_from_this()](
                                                                     const boost::system::error_code& error) {
        if (self->cancelled_) return;
        if (error) return self->fail(error);
        self->ready_ = true;
        self->deliverState({ConnectionState::Kind::ready, std::nullopt}, metadataOf(self->stream_.native_handle()));
        self->readNext();
        self->writeNext();
    }));
}

void TlsConnection::fail(const boost::system::error_code& error) {
    deliverState({ConnectionState::Kind::failed, NetworkError::fromErrorCode(error)});
}

void TlsConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    asio::post(executor_, [self = shared_from_this(), minimum, maximum, completion = std::move(completion)]() mutable {
        if (self->cancelled_) {
            self->deliver([completion = std::move(completion)] { completion({}, false, cancelledError()); });
            return;
        }
        self->receives_.push_back({std::max<std::size_t>(minimum, 1), std::max(maximum, std::max<std::size_t>(minimum, 1)),
                                   std::move(completion)});
        self->readNext();
    });
}

void TlsConnection::readNext() {
    if (reading_ || receives_.empty() || cancelled_ || !ready_) return;
    if (ended_) {
        // The stream ended: every later receive completes at once, empty.
        while (!receives_.empty()) {
            auto completion = std::move(receives_.front().completion);
            receives_.pop_front();
            deliver([completion = std::move(completion)] { completion({}, true, std::nullopt); });
        }
        return;
    }
    reading_ = true;
    auto request = receives_.front();
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(request.maximum);
    asio::async_read(
        stream_, asio::buffer(*buffer), asio::transfer_at_least(request.minimum),
        asio::bind_executor(executor_, [self = shared_from_this(), buffer](const boost::system::error_code& error,
                                                                           std::size_t count) {
            self->reading_ = false;
            if (self->receives_.empty()) return;  // cancelled meanwhile
            auto completion = std::move(self->receives_.front().completion);
            self->receives_.pop_front();
            buffer->resize(count);
            if (!error) {
                self->deliver([completion = std::move(completion), buffer] { completion(std::move(*buffer), false, std::nullopt); });
            } else if (endsStream(error)) {
                self->ended_ = true;
                self->deliver([completion = std::move(completion), buffer] { completion(std::move(*buffer), true, std::nullopt); });
            } else {
                auto failure = self->cancelled_ ? cancelledError() : NetworkError::fromErrorCode(error);
                self->deliver([completion = std::move(completion), failure] { completion({}, false, failure); });
            }
            self->readNext();
        }));
}

void TlsConnection::send(std::vector<std::uint8_t> message, SendCompletion completion) {
    asio::post(executor_, [self = shared_from_this(), message = std::move(message), completion = std::move(completion)]() mutable {
        if (self->cancelled_) {
            self->deliver([completion = std::move(completion)] {
                if (completion) completion(cancelledError());
            });
            return;
        }
        self->sends_.push_back({std::move(message), std::move(completion)});
        self->writeNext();
    });
}

void TlsConnection::writeNext() {
    if (writing_ || sends_.empty() || cancelled_ || !ready_) return;
    writing_ = true;
    asio::async_write(stream_, asio::buffer(sends_.front().message),
                      asio::bind_executor(executor_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                                 std::size_t) {
                          self->writing_ = false;
                          if (self->sends_.empty()) return;  // cancelled meanwhile
                          auto completion = std::move(self->sends_.front().completion);
                          self->sends_.pop_front();
                          std::optional<NetworkError> failure;
                          if (error) failure = self->cancelled_ ? cancelledError() : NetworkError::fromErrorCode(error);
                          if (completion)
                              self->deliver([completion = std::move(completion), failure] { completion(failure); });
                          self->writeNext();
                      }));
}

void TlsConnection::cancel() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->cancelled_) return;
        self->cancelled_ = true;
        self->closeSocket();
        // Work that never reached the socket ends here; work under way ends with its operation.
        auto receives = std::move(self->receives_);
        self->receives_.clear();
        if (self->reading_) {
            self->receives_.push_back(std::move(receives.front()));
            receives.pop_front();
        }
        auto sends = std::move(self->sends_);
        self->sends_.clear();
        if (self->writing_) {
            self->sends_.push_back(std::move(sends.front()));
            sends.pop_front();
        }
        for (auto& request : receives)
            self->deliver([completion = std::move(request.completion)] { completion({}, false, cancelledError()); });
        for (auto& request : sends)
            if (request.completion)
                self->deliver([completion = std::move(request.completion)] { completion(cancelledError()); });
        if (self->started_) self->deliverState({ConnectionState::Kind::cancelled, std::nullopt});
    });
}

void TlsConnection::closeSocket() {
    boost::system::error_code ignored;
    auto& socket = stream_.next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void TlsConnection::deliverState(ConnectionState state, std::optional<TlsMetadata> metadata,
                                 std::optional<NetworkEndpoint> remote) {
    deliver([self = shared_from_this(), state = std::move(state), metadata = std::move(metadata),
             remote = std::move(remote)] {
        if (metadata) self->metadata_ = metadata;
        if (remote) self->remote_ = remote;
        // Copied: the handler may remove itself while it runs.
        auto handler = self->stateHandler_;
        if (state.kind == ConnectionState::Kind::cancelled) self->stateHandler_ = nullptr;
        if (handler) handler(state);
    });
}

void TlsConnection::deliver(std::function<void()> work) {
    if (auto queue = queue_.lock()) queue->post(std::move(work));
}

}  // namespace kavri
