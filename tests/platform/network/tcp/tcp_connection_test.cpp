#include "platform/network/tcp_connection.hpp"
#include "platform/network/tcp_listener.hpp"
#include "tests/platform/network/loopback.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// A connection the other side resets is no end of the stream: the receive fails with the error.
TEST(TcpConnection, AResetFailsTheReceiveRatherThanEndingTheStream) {
    testing::Loopback loop;
    NetworkParameters onLoopback;
    onLoopback.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
    auto listener = TcpListener::make(onLoopback, 0, loop.io);
    std::shared_ptr<NetworkConnection> server;
    bool ready = false;
    std::optional<std::uint16_t> port;
    listener->setStateHandler([&](const ListenerState&) { port = listener->port(); });
    listener->setNewConnectionHandler([&](std::shared_ptr<NetworkConnection> connection) {
        server = connection;
        server->setStateHandler([&](const ConnectionState& state) { ready = ready || state.kind == ConnectionState::Kind::ready; });
        server->start(loop.queue);
    });
    listener->start(loop.queue);
    ASSERT_TRUE(loop.runUntil([&] { return port.has_value(); }));

    int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(loop.runUntil([&] { return ready; }));
    std::optional<std::pair<bool, std::optional<NetworkError>>> received;
    server->receive(1, 1, [&](Bytes, bool complete, std::optional<NetworkError> error) { received.emplace(complete, error); });
    loop.settle();
    // Closing with a zero linger sends a reset instead of the end of the stream.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
    EXPECT_FALSE(received->first);
    ASSERT_TRUE(received->second);
    EXPECT_EQ(received->second->code(), ECONNRESET);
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
