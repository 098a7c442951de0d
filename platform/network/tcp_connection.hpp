#pragma once

#include "platform/network/network_connection.hpp"
#include "platform/network/receive_queue.hpp"
#include "platform/network/send_queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace kavri {

// NetworkConnection over plain TCP, without TLS: for exchanges that bring their own checks
// (pairing). Same two halves as the TLS connection: the socket side on a strand of its own,
// the owner side (handlers, endpoint) only on the owner's queue, reached by posting there.
class TcpConnection : public NetworkConnection, public std::enable_shared_from_this<TcpConnection> {
public:
    // Client role: dials `endpoint` once started. Parameters asking for TLS (pre-shared keys)
    // throw NetworkError: this layer never speaks it.
    static std::shared_ptr<NetworkConnection> make(const NetworkEndpoint& endpoint, const NetworkParameters& parameters);
    // `io` must outlive the connection and everything it posts.
    static std::shared_ptr<NetworkConnection> make(const NetworkEndpoint& endpoint, const NetworkParameters& parameters,
                                                   boost::asio::io_context& io);
    // Throws NetworkError for parameters with TLS options.
    static void checkPlain(const NetworkParameters& parameters);

    // Server role: wraps an accepted socket whose executor is a strand of its own.
    explicit TcpConnection(boost::asio::ip::tcp::socket socket);
    TcpConnection(boost::asio::io_context& io, NetworkEndpoint endpoint, NetworkParameters parameters);

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    using NetworkConnection::receive;
    using NetworkConnection::send;
    void receive(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t> buffer,
                 ReceiveCompletion completion) override;
    void send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) override;
    void cancel() override;
    std::optional<NetworkEndpoint> remoteEndpoint() const override { return remote_; }
    std::optional<TlsMetadata> tlsMetadata() const override { return std::nullopt; }

private:
    // Socket side.
    void connect();
    void becomeReady(std::optional<NetworkEndpoint> remote);
    void readNext();
    void writeNext();
    void deliverState(ConnectionState state, std::optional<NetworkEndpoint> remote = std::nullopt);
    void deliver(std::function<void()> work);

    boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::socket socket_;
    std::optional<NetworkEndpoint> dial_;
    NetworkParameters parameters_;
    ReceiveQueue receives_;
    SendQueue sends_;
    bool cancelled_ = false;
    bool ready_ = false;

    // Set in start() before any socket work; weak for the reason the TLS connection gives.
    std::weak_ptr<Queue> queue_;
    bool started_ = false;

    // Owner side.
    StateHandler stateHandler_;
    std::optional<NetworkEndpoint> remote_;
};

}  // namespace kavri
