/*
 * Builds plain TCP listeners by giving SocketListener a factory that wraps each accepted socket in
 * a server-side TcpConnection.
 */
#include "platform/network/tcp_listener.hpp"

#include "core/io_pool.hpp"
#include "platform/network/socket_listener.hpp"
#include "platform/network/tcp_connection.hpp"

namespace kavri {

std::shared_ptr<NetworkListener> TcpListener::make(const NetworkParameters& parameters, std::uint16_t port) {
    return make(parameters, port, IoPool::shared().context());
}

std::shared_ptr<NetworkListener> TcpListener::make(const NetworkParameters& parameters, std::uint16_t port,
                                                   boost::asio::io_context& io) {
    // Checked before anything is built, because SocketListener never looks at the TLS options and
    // would listen without them.
    TcpConnection::checkPlain(parameters);
    return std::make_shared<SocketListener>(io, parameters, port, [](boost::asio::ip::tcp::socket socket) {
        return std::make_shared<TcpConnection>(std::move(socket));
    });
}

}  // namespace kavri
