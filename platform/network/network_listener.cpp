/*
 * Builds a TLS listener out of a socket listener and a factory that wraps each socket it is given
 * in a server-side TLS connection.
 */
#include "platform/network/network_listener.hpp"

#include "core/io_pool.hpp"
#include "platform/network/socket_listener.hpp"
#include "platform/network/tls_connection.hpp"
#include "platform/network/tls_context.hpp"

namespace kavri {

std::shared_ptr<NetworkListener> NetworkListener::make(const NetworkParameters& parameters, std::uint16_t port) {
    return make(parameters, port, IoPool::shared().context());
}

std::shared_ptr<NetworkListener> NetworkListener::make(const NetworkParameters& parameters, std::uint16_t port,
                                                       boost::asio::io_context& io) {
    // Made once and captured by the factory, so all connections share it; TLS options that cannot
    // be honoured throw here, before a listener exists.
    auto context = TlsContext::make(parameters.tls, TlsContext::Role::server);
    return std::make_shared<SocketListener>(io, parameters, port, [context](boost::asio::ip::tcp::socket socket) {
        return std::make_shared<TlsConnection>(std::move(socket), context);
    });
}

}  // namespace kavri
