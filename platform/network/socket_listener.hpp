#pragma once

#include "platform/network/network_listener.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace kavri {

// The listener of both kinds of connection: the acceptor on a strand of its own, handlers and
// the bound port on the owner's queue. Each accepted socket becomes a connection through
// `MakeConnection`, not yet started.
class SocketListener : public NetworkListener, public std::enable_shared_from_this<SocketListener> {
public:
    // Called on the acceptor's strand with a socket whose executor is a strand of its own.
    using MakeConnection = std::function<std::shared_ptr<NetworkConnection>(boost::asio::ip::tcp::socket socket)>;

    // `io` must outlive the listener and the connections it hands out.
    SocketListener(boost::asio::io_context& io, NetworkParameters parameters, std::uint16_t port,
                   MakeConnection makeConnection);

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    void cancel() override;
    std::optional<std::uint16_t> port() const override { return boundPort_; }

private:
    // Before start any thread may set the listener up; from then on only the owner's queue.
    void assertOnOwnerQueue() const;

    // Acceptor side.
    boost::system::error_code bind();
    void open();
    void fail(const boost::system::error_code& error);
    void accept();
    void deliverState(ListenerState state, std::optional<std::uint16_t> bound = std::nullopt);

    boost::asio::io_context& io_;
    boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    NetworkParameters parameters_;
    std::uint16_t requestedPort_;
    MakeConnection makeConnection_;
    bool cancelled_ = false;
    // Set by start() before any socket work; weak for the reason the connections give.
    std::weak_ptr<Queue> queue_;
    bool started_ = false;

    // Owner side.
    StateHandler stateHandler_;
    NewConnectionHandler connectionHandler_;
    std::optional<std::uint16_t> boundPort_;
};

}  // namespace kavri
