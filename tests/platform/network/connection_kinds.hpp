#pragma once

#include "platform/network/network_connection.hpp"
#include "platform/network/network_listener.hpp"
#include "platform/network/tcp_connection.hpp"
#include "platform/network/tcp_listener.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace kavri::testing {

// The two kinds of listener and connection, to run one test over both: plain TCP, and TLS with
// one pre-shared key.
struct ConnectionKind {
    const char* name;
    // Listens on 127.0.0.1 at `port` (0: any), reusing the local endpoint when `reuse` holds.
    std::function<std::shared_ptr<NetworkListener>(std::uint16_t port, boost::asio::io_context&, bool reuse)> listen;
    // Dials 127.0.0.1 at `port`.
    std::function<std::shared_ptr<NetworkConnection>(std::uint16_t port, boost::asio::io_context&)> dial;
};

// Names the kind in a parameterised test's output.
inline void PrintTo(const ConnectionKind& kind, std::ostream* out) { *out << kind.name; }

inline NetworkParameters keyedParameters() {
    NetworkParameters parameters;
    parameters.tls.preSharedKeys = {{std::vector<std::uint8_t>(32, 7), {'f', 'i', 'r', 's', 't'}}};
    parameters.tls.cipherSuites = {0x00A8};
    parameters.tls.applicationProtocols = {"trelmox/1"};
    parameters.tcp.noDelay = true;
    return parameters;
}

inline NetworkParameters onLoopback(NetworkParameters parameters, std::uint16_t port, bool reuse) {
    parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", port};
    parameters.allowLocalEndpointReuse = reuse;
    return parameters;
}

inline const ConnectionKind connectionKinds[] = {
    {"Tcp",
     [](std::uint16_t port, boost::asio::io_context& io, bool reuse) {
         return TcpListener::make(onLoopback({}, port, reuse), 0, io);
     },
     [](std::uint16_t port, boost::asio::io_context& io) { return TcpConnection::make({"127.0.0.1", port}, {}, io); }},
    {"Tls",
     [](std::uint16_t port, boost::asio::io_context& io, bool reuse) {
         return NetworkListener::make(onLoopback(keyedParameters(), port, reuse), 0, io);
     },
     [](std::uint16_t port, boost::asio::io_context& io) {
         return NetworkConnection::make({"127.0.0.1", port}, keyedParameters(), io);
     }},
};

}  // namespace kavri::testing
