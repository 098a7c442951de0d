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

// A plain listener on 127.0.0.1 that starts the connections it is handed; the last one is
// `server`.
struct Listening {
    // Declared first so that it is destroyed last, after the listener and the connection that use
    // its `io_context` and queue.
    testing::Loopback loop;
    std::shared_ptr<NetworkListener> listener;
    std::shared_ptr<NetworkConnection> server;
    bool serverReady = false;
    std::uint16_t port = 0;

    Listening() {
        NetworkParameters onLoopback;
        // Port 0 lets the system choose a free port, which the state handler reads back.
        onLoopback.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
        listener = TcpListener::make(onLoopback, 0, loop.io);
        // Stays 0 while the listener has no port, which is what the constructor waits on.
        listener->setStateHandler([this](const ListenerState&) { port = listener->port().value_or(0); });
        listener->setNewConnectionHandler([this](std::shared_ptr<NetworkConnection> connection) {
            server = connection;
            // The flag latches: once ready, later states such as a cancellation do not clear it.
            server->setStateHandler(
                [this](const ConnectionState& state) { serverReady = serverReady || state.kind == ConnectionState::Kind::ready; });
            server->start(loop.queue);
        });
        listener->start(loop.queue);
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure is recorded
        // here and the test goes on with port 0.
        EXPECT_TRUE(loop.runUntil([this] { return port != 0; }));
    }
    ~Listening() {
        // Null when no client ever reached the listener.
        if (server) server->cancel();
        listener->cancel();
        // The handlers capture `this`, so cancellations get a chance to be delivered while the
        // members still exist.
        loop.settle();
    }
};

TEST(TcpConnection, ReadyWithoutTlsMetadata) {
    Listening listening;
    auto client = TcpConnection::make({"127.0.0.1", listening.port}, {}, listening.loop.io);
    bool ready = false;
    client->setStateHandler([&](const ConnectionState& state) { ready = ready || state.kind == ConnectionState::Kind::ready; });
    client->start(listening.loop.queue);
    // Waits for both ends: the client can be ready before the listener has handed over its side,
    // and `server` would still be null.
    ASSERT_TRUE(listening.loop.runUntil([&] { return ready && listening.serverReady; }));
    EXPECT_EQ(client->tlsMetadata(), std::nullopt);
    EXPECT_EQ(listening.server->tlsMetadata(), std::nullopt);
    EXPECT_EQ(client->remoteEndpoint(), (NetworkEndpoint{"127.0.0.1", listening.port}));
    client->cancel();
}

// A connection the other side resets is no end of the stream: the receive fails with the error.
TEST(TcpConnection, AResetFailsTheReceiveRatherThanEndingTheStream) {
    Listening listening;
    // A raw socket, because the test needs control over how it closes.
    int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listening.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking call returns although the loop is not running, since the kernel completes the
    // handshake for a listening socket; the loop accepts the connection afterwards.
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(listening.loop.runUntil([&] { return listening.serverReady; }));
    // The outer optional tells whether the handler ran at all; the pair holds its completion flag
    // and its error.
    std::optional<std::pair<bool, std::optional<NetworkError>>> received;
    listening.server->receive(1, 1, [&](Bytes, bool complete, std::optional<NetworkError> error) {
        received.emplace(complete, error);
    });
    // Lets the receive get under way before the reset, so that the reset meets a pending receive.
    listening.loop.settle();
    // Closing with a zero linger sends a reset instead of the end of the stream.
    const linger abort{1, 0};
    // Asserted because without this option the close would normally end the stream in order, and
    // the test would check the wrong case.
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    ASSERT_TRUE(listening.loop.runUntil([&] { return received.has_value(); }));
    EXPECT_FALSE(received->first);
    ASSERT_TRUE(received->second);
    // The error carries the plain errno value, so callers can tell a reset from other failures.
    EXPECT_EQ(received->second->code(), ECONNRESET);
}

TEST(TcpConnection, TlsOptionsAreRefused) {
    testing::Loopback loop;
    NetworkParameters withKey;
    withKey.tls.preSharedKeys = {{Bytes(32, 1), bytes("id")}};
    NetworkParameters withSuite;
    withSuite.tls.cipherSuites = {0x00A8};
    NetworkParameters withProtocol;
    withProtocol.tls.applicationProtocols = {"trelmox/1"};
    // Each set has just one TLS option, so each option must be enough for a refusal by itself.
    for (const auto& parameters : {withKey, withSuite, withProtocol}) {
        // The refusal comes from `make` itself, before any start, so nothing has to listen on port
        // 1.
        EXPECT_THROW(TcpConnection::make({"127.0.0.1", 1}, parameters, loop.io), NetworkError);
        EXPECT_THROW(TcpListener::make(parameters, 0, loop.io), NetworkError);
    }
}

}  // namespace
}  // namespace kavri
