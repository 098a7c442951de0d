#pragma once

#include "platform/network/buffered_socket_bio.hpp"
#include "platform/network/network_connection.hpp"
#include "platform/network/receive_queue.hpp"
#include "platform/network/send_queue.hpp"
#include "platform/network/tls_context.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <openssl/ssl.h>

#include <memory>

namespace kavri {

// NetworkConnection on an Asio TCP socket with OpenSSL reading and writing the socket itself
// through BufferedSocketBio: the socket is non-blocking and Asio only waits for it to become
// readable or writable. Two halves: the socket side
// runs on `executor_` (a strand of its own); the owner side (handlers, endpoint, metadata) is
// touched only on the owner's queue. The socket side reaches the owner only by posting there.
class TlsConnection : public NetworkConnection, public std::enable_shared_from_this<TlsConnection> {
public:
    // Server role: wraps an accepted socket whose executor is a strand of its own.
    TlsConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<TlsContext> context);
    // Client role: dials `endpoint` on start.
    TlsConnection(boost::asio::io_context& io, NetworkEndpoint endpoint, NetworkParameters parameters,
                  std::shared_ptr<TlsContext> context);
    ~TlsConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    using NetworkConnection::receive;
    using NetworkConnection::send;
    void receive(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
                 ReceiveCompletion completion) override;
    void send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) override;
    void cancel() override;
    std::optional<NetworkEndpoint> remoteEndpoint() const override { return remote_; }
    std::optional<TlsMetadata> tlsMetadata() const override { return metadata_; }

private:
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    using SslHandle = std::unique_ptr<SSL, SslFree>;

    // Before start any thread may set up the connection; from then on only the owner's queue.
    void assertOnOwnerQueue() const;

    // Socket side.
    void connect();
    void handshake();
    void fail(const boost::system::error_code& error);
    void readNext();
    void continueRead();
    void finishRead(const boost::system::error_code& error);
    void writeNext();
    void continueWrite();
    void flushWrite();
    void finishWrite(const boost::system::error_code& error);
    // After an SSL call that returned `result`: waits for the socket as OpenSSL asked and then
    // runs `next` with the wait's outcome, or returns the error that ended the call.
    template <typename Next>
    boost::system::error_code retryWhenReady(int result, int savedErrno, Next next);
    // Runs `next` once the socket is ready in `direction`, with the wait's outcome.
    template <typename Next>
    void waitThen(boost::asio::ip::tcp::socket::wait_type direction, Next next);
    void closeSocket();
    void deliverState(ConnectionState state, std::optional<TlsMetadata> metadata = std::nullopt,
                      std::optional<NetworkEndpoint> remote = std::nullopt);
    void deliver(std::function<void()> work);

    boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<TlsContext> context_;
    // Outlives the BIO that `ssl_` owns: declared before it.
    std::unique_ptr<BufferedSocketBio> socketBio_;
    SslHandle ssl_;
    std::optional<NetworkEndpoint> dial_;
    NetworkParameters parameters_;
    ReceiveQueue receives_;
    SendQueue sends_;
    // The read under way, from next() until finish(); it fills its buffer, here: the first
    // `readCount_` bytes are read, the rest up to its size may be written.
    ReceiveQueue::Read* read_ = nullptr;
    std::vector<std::uint8_t> readBuffer_;
    std::size_t readCount_ = 0;
    // The message under way, from next() until finish(): its head with the start of its body,
    // written first as one record, while `staged_`; then the rest of the body from `bodyOffset_`.
    SendQueue::Message* write_ = nullptr;
    std::vector<std::uint8_t> staging_;
    bool staged_ = false;
    std::size_t bodyOffset_ = 0;
    bool cancelled_ = false;
    bool ready_ = false;

    // Set in start() before any socket work and never changed again. Held weakly: work posted
    // there holds this connection, and a queue that is gone takes no more deliveries.
    std::weak_ptr<Queue> queue_;
    bool started_ = false;

    // Owner side.
    StateHandler stateHandler_;
    std::optional<NetworkEndpoint> remote_;
    std::optional<TlsMetadata> metadata_;
};

}  // namespace kavri
