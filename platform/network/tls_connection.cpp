#include "platform/network/tls_connection.hpp"

#include "core/io_pool.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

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

// The plaintext of one TLS record.
constexpr std::size_t recordBytes = 16384;

bool endsStream(const boost::system::error_code& error) {
    // A peer that closes TCP without a TLS close alert ends the stream as well; the frame layer
    // has its own lengths and notices a cut frame.
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

// OpenSSL's reason when it could not make a session or BIO, never a success code.
boost::system::error_code allocationError() {
    auto code = static_cast<int>(ERR_get_error());
    if (code == 0) return asio::error::no_memory;
    return {code, asio::error::get_ssl_category()};
}

// The error of an SSL call that failed with `sslError`, in the terms Asio's own TLS stream
// used, so that callers see the same errors.
boost::system::error_code errorOf(int sslError, int savedErrno) {
    unsigned long code = ERR_get_error();
    if (sslError == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (sslError == SSL_ERROR_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return asio::ssl::error::stream_truncated;
    if (sslError == SSL_ERROR_SSL || (sslError == SSL_ERROR_SYSCALL && code != 0))
        return {static_cast<int>(code), asio::error::get_ssl_category()};
    if (sslError == SSL_ERROR_SYSCALL) {
        if (savedErrno != 0) return {savedErrno, boost::system::system_category()};
        return asio::ssl::error::stream_truncated;
    }
    return asio::ssl::error::unexpected_result;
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

// The queues' deliveries go through this connection, which they are members of.
TlsConnection::TlsConnection(tcp::socket socket, std::shared_ptr<TlsContext> context)
    : executor_(socket.get_executor()),
      socket_(std::move(socket)),
      context_(std::move(context)),
      ssl_(SSL_new(context_->ssl().native_handle())),
      receives_([this](std::function<void()> work) { deliver(std::move(work)); }),
      sends_([this](std::function<void()> work) { deliver(std::move(work)); }) {
    boost::system::error_code error;
    auto remote = socket_.remote_endpoint(error);
    if (!error) remote_ = endpointOf(remote);
}

TlsConnection::TlsConnection(asio::io_context& io, NetworkEndpoint endpoint, NetworkParameters parameters,
                             std::shared_ptr<TlsContext> context)
    : executor_(asio::make_strand(io)),
      socket_(executor_),
      context_(std::move(context)),
      ssl_(SSL_new(context_->ssl().native_handle())),
      dial_(std::move(endpoint)),
      parameters_(std::move(parameters)),
      receives_([this](std::function<void()> work) { deliver(std::move(work)); }),
      sends_([this](std::function<void()> work) { deliver(std::move(work)); }) {}

TlsConnection::~TlsConnection() = default;

void TlsConnection::assertOnOwnerQueue() const {
    if (auto queue = queue_.lock()) assertOnQueue(*queue);
}

void TlsConnection::setStateHandler(StateHandler handler) {
    assertOnOwnerQueue();
    stateHandler_ = std::move(handler);
}

void TlsConnection::start(std::shared_ptr<Queue> queue) {
    if (queue) assertOnQueue(*queue);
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
            auto& socket = self->socket_;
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
                        self->socket_.set_option(tcp::no_delay(true), ignored);
                    self->deliver([self, endpoint = endpointOf(remote)] { self->remote_ = endpoint; });
                    self->handshake();
                }));
        }));
}

void TlsConnection::handshake() {
    boost::system::error_code error;
    if (!ssl_) return fail(allocationError());
    if (!SSL_get_rbio(ssl_.get())) {
        // First step: OpenSSL takes the socket through our buffers, in the role of this
        // connection. Read-ahead stays off: the buffer below already reads many records at
        // once, and OpenSSL's own read-ahead would move each partial record to the front.
        socketBio_ = std::make_unique<BufferedSocketBio>(socket_.native_handle());
        BIO* bio = socketBio_->makeBio();
        if (!bio) return fail(allocationError());
        SSL_set_bio(ssl_.get(), bio, bio);
        if (context_->role() == TlsContext::Role::server)
            SSL_set_accept_state(ssl_.get());
        else
            SSL_set_connect_state(ssl_.get());
        socket_.native_non_blocking(true, error);
        if (error) return fail(error);
    }
    ERR_clear_error();
    errno = 0;
    int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        ready_ = true;
        deliverState({ConnectionState::Kind::ready, std::nullopt}, metadataOf(ssl_.get()));
        readNext();
        writeNext();
        return;
    }
    error = retryWhenReady(result, errno, [](TlsConnection& self, const boost::system::error_code& waitError) {
        if (self.cancelled_) return;
        if (waitError) return self.fail(waitError);
        self.handshake();
    });
    if (error) fail(error);
}

template <typename Next>
boost::system::error_code TlsConnection::retryWhenReady(int result, int savedErrno, Next next) {
    int sslError = SSL_get_error(ssl_.get(), result);
    if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) return errorOf(sslError, savedErrno);
    waitThen(sslError == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write, std::move(next));
    return {};
}

template <typename Next>
void TlsConnection::waitThen(tcp::socket::wait_type direction, Next next) {
    socket_.async_wait(direction, asio::bind_executor(executor_, [self = shared_from_this(), next = std::move(next)](
                                                                     const boost::system::error_code& error) {
        // Once cancelled the descriptor may already be closed and its number reused.
        next(*self, self->cancelled_ ? asio::error::operation_aborted : error);
    }));
}

void TlsConnection::fail(const boost::system::error_code& error) {
    deliverState({ConnectionState::Kind::failed, NetworkError::fromErrorCode(error)});
}

void TlsConnection::receive(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
                            ReceiveCompletion completion) {
    assertOnOwnerQueue();
    asio::post(executor_, [self = shared_from_this(), minimum, maximum, buffer = std::move(buffer),
                           completion = std::move(completion)]() mutable {
        self->receives_.push(minimum, maximum, std::move(buffer), std::move(completion));
        self->readNext();
    });
}

void TlsConnection::readNext() {
    if (!ready_) return;
    auto* read = receives_.next();
    if (!read) return;
    read_ = read;
    readBuffer_ = std::move(read_->buffer);
    // The buffer's storage serves again; its size is how far it may be written without growing.
    if (readBuffer_.size() > read_->maximum) readBuffer_.resize(read_->maximum);
    readBuffer_.reserve(read_->maximum);
    readCount_ = 0;
    continueRead();
}

void TlsConnection::continueRead() {
    const auto& receive = *read_;
    while (readCount_ < receive.minimum) {
        if (readCount_ == readBuffer_.size()) {
            // Grown a record at a time, just ahead of OpenSSL's copy into it: a large frame is
            // never zero-filled whole before it is overwritten.
            readBuffer_.resize(std::min(receive.maximum, readCount_ + recordBytes));
        }
        std::size_t count = 0;
        ERR_clear_error();
        errno = 0;
        int result = SSL_read_ex(ssl_.get(), readBuffer_.data() + readCount_, readBuffer_.size() - readCount_, &count);
        if (result == 1) {
            readCount_ += count;
            continue;
        }
        auto error = retryWhenReady(result, errno, [](TlsConnection& self, const boost::system::error_code& waitError) {
            if (waitError) return self.finishRead(waitError);
            self.continueRead();
        });
        if (error) finishRead(error);
        return;
    }
    finishRead({});
}

void TlsConnection::finishRead(const boost::system::error_code& error) {
    read_ = nullptr;
    auto data = std::move(readBuffer_);
    data.resize(readCount_);
    readBuffer_ = {};
    receives_.finish(std::move(data), error, endsStream(error));
    readNext();
}

void TlsConnection::send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) {
    assertOnOwnerQueue();
    asio::post(executor_, [self = shared_from_this(), head = std::move(head), body = std::move(body),
                           completion = std::move(completion)]() mutable {
        self->sends_.push(std::move(head), std::move(body), std::move(completion));
        self->writeNext();
    });
}

void TlsConnection::writeNext() {
    if (!ready_) return;
    auto* message = sends_.next();
    if (!message) return;
    write_ = message;
    const auto& send = *write_;
    // The head goes out in one record with the start of the body, the rest of the body straight
    // from its own buffer: no copy of the whole message, and no record for the head alone.
    bodyOffset_ = 0;
    staged_ = !send.head.empty();
    if (staged_) {
        bodyOffset_ = std::min(send.body.size(), recordBytes - std::min(recordBytes, send.head.size()));
        staging_.assign(send.head.begin(), send.head.end());
        staging_.insert(staging_.end(), send.body.begin(), send.body.begin() + static_cast<std::ptrdiff_t>(bodyOffset_));
    }
    continueWrite();
}

void TlsConnection::continueWrite() {
    const auto& body = write_->body;
    for (;;) {
        // Without partial writes OpenSSL writes a whole part, record after record, before it
        // reports success; a retry after a wait passes the same part again.
        const std::uint8_t* data = staged_ ? staging_.data() : body.data() + bodyOffset_;
        std::size_t size = staged_ ? staging_.size() : body.size() - bodyOffset_;
        if (size == 0) return flushWrite();
        std::size_t count = 0;
        ERR_clear_error();
        errno = 0;
        int result = SSL_write_ex(ssl_.get(), data, size, &count);
        if (result == 1) {
            if (staged_)
                staged_ = false;
            else
                bodyOffset_ = body.size();
            continue;
        }
        auto error = retryWhenReady(result, errno, [](TlsConnection& self, const boost::system::error_code& waitError) {
            if (waitError) return self.finishWrite(waitError);
            self.continueWrite();
        });
        if (error) finishWrite(error);
        return;
    }
}

void TlsConnection::flushWrite() {
    // Every record of the message is made; the message is sent once the socket took the last
    // of them, so no-delay holds for every message.
    errno = 0;
    switch (socketBio_->flush()) {
    case BufferedSocketBio::Flush::done:
        return finishWrite({});
    case BufferedSocketBio::Flush::failed:
        return finishWrite({errno != 0 ? errno : EIO, boost::system::system_category()});
    case BufferedSocketBio::Flush::wouldBlock:
        return waitThen(tcp::socket::wait_write, [](TlsConnection& self, const boost::system::error_code& waitError) {
            if (waitError) return self.finishWrite(waitError);
            self.flushWrite();
        });
    }
}

void TlsConnection::finishWrite(const boost::system::error_code& error) {
    write_ = nullptr;
    staged_ = false;
    sends_.finish(error);
    writeNext();
}

void TlsConnection::cancel() {
    assertOnOwnerQueue();
    // Read here, on the owner's queue, where start() writes it.
    asio::post(executor_, [self = shared_from_this(), started = started_] {
        if (self->cancelled_) return;
        self->cancelled_ = true;
        self->closeSocket();
        // Work that never reached the socket ends here; work under way ends with its operation.
        self->receives_.cancel();
        self->sends_.cancel();
        if (started) self->deliverState({ConnectionState::Kind::cancelled, std::nullopt});
    });
}

void TlsConnection::closeSocket() {
    // The other side learns that the stream ended here rather than being cut: one close alert,
    // without waiting for its answer. OpenSSL itself declines while a record is half written
    // or after a fatal error; a full socket buffer drops it.
    if (ready_ && ssl_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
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
