#include "platform/network/tcp_connection.hpp"
#include "platform/network/tcp_listener.hpp"
#include "tests/platform/network/loopback.hpp"

#include <gtest/gtest.h>

#include <string>

// What plain TCP does apart from TLS; what both kinds share is in connection_test.cpp.

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(TcpConnection, ReadyWithoutTlsMetadata) {
    testing::Loopback loop;
    NetworkParameters onLoopback;
    onLoopback.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
    auto listener = TcpListener::make(onLoopback, 0, loop.io);
    std::shared_ptr<NetworkConnection> server;
    std::optional<std::uint16_t> port;
    listener->setStateHandler([&](const ListenerState&) { port = listener->port(); });
    listener->setNewConnectionHandler([&](std::shared_ptr<NetworkConnection> connection) {
        server = connection;
        server->start(loop.queue);
    });
    listener->start(loop.queue);
    ASSERT_TRUE(loop.runUntil([&] { return port.has_value(); }));
    auto client = TcpConnection::make({"127.0.0.1", *port}, {}, loop.io);
    bool ready = false;
    client->setStateHandler([&](const ConnectionState& state) { ready = ready || state.kind == ConnectionState::Kind::ready; });
    client->start(loop.queue);
    ASSERT_TRUE(loop.runUntil([&] { return ready && server; }));
    EXPECT_EQ(client->tlsMetadata(), std::nullopt);
    EXPECT_EQ(server->tlsMetadata(), std::nullopt);
    EXPECT_EQ(client->remoteEndpoint(), (NetworkEndpoint{"127.0.0.1", *port}));
    client->cancel();
    server->cancel();
    listener->cancel();
    loop.settle();
}

TEST(TcpConnection, TlsOptionsAreRefused) {
    testing::Loopback loop;
    NetworkParameters withKey;
    withKey.tls.preSharedKeys = {{Bytes(32, 1), bytes("id")}};
    NetworkParameters withSuite;
    withSuite.tls.cipherSuites = {0x00A8};
    NetworkParameters withProtocol;
    withProtocol.tls.applicationProtocols = {"trelmox/1"};
    for (const auto& parameters : {withKey, withSuite, withProtocol}) {
        EXPECT_THROW(TcpConnection::make({"127.0.0.1", 1}, parameters, loop.io), NetworkError);
        EXPECT_THROW(TcpListener::make(parameters, 0, loop.io), NetworkError);
    }
}

}  // namespace
}  // namespace kavri
