#pragma once

#include "platform/network/network_listener.hpp"

namespace kavri {

// A plain TCP listener, without TLS; its new connections are TcpConnections, not yet started.
struct TcpListener {
    // Listens on `port` (0: any) of the parameters' required local endpoint, or of every
    // address. Throws NetworkError for parameters with TLS options.
    static std::shared_ptr<NetworkListener> make(const NetworkParameters& parameters, std::uint16_t port = 0);
    // `io` must outlive the listener and the connections it hands out.
    static std::shared_ptr<NetworkListener> make(const NetworkParameters& parameters, std::uint16_t port,
                                                 boost::asio::io_context& io);
};

}  // namespace kavri
