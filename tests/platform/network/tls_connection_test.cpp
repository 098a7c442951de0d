#include "platform/network/network_connection.hpp"
#include "platform/network/network_listener.hpp"
#include "platform/network/tls_context.hpp"
#include "tests/platform/network/loopback.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Both ends are built here, so they differ only in what a test passes in: keys, suite or
// protocols.
NetworkParameters parameters(std::vector<PreSharedKey> keys, std::uint16_t suite,
                             std::vector<std::string> protocols = {"trelmox/1"}) {
    NetworkParameters result;
    result.tls.preSharedKeys = std::move(keys);
    // Offering a single suite means a finished handshake can't have settled on another one.
    result.tls.cipherSuites = {suite};
    result.tls.applicationProtocols = std::move(protocols);
    result.tcp.noDelay = true;
    result.allowLocalEndpointReuse = true;
    return result;
}

// The secret is 32 copies of fill, so key('a', "first") and key('x', "first") share an identity
// but not a secret.
PreSharedKey key(char fill, const std::string& identity) {
    return {std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(fill)), bytes(identity)};
}

// A listener on 127.0.0.1 and what it handed out and reported.
struct Server {
    std::shared_ptr<NetworkListener> listener;
    // Holds shared ownership, so a test can still use a connection after the handler has returned.
    std::vector<std::shared_ptr<NetworkConnection>> accepted;
    std::vector<ListenerState> states;
    // States of accepted connections go into one list without saying whose they are. That is
    // enough while each Server gets a single client.
    std::vector<ConnectionState> connectionStates;

    // The handlers capture this, so a Server must not be copied or moved once built. With port 0
    // the listener takes a free port, which readyPort reads back.
    Server(testing::Loopback& loop, NetworkParameters serverParameters, std::uint16_t port = 0) {
        serverParameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", port};
        listener = NetworkListener::make(serverParameters, 0, loop.io);
        listener->setStateHandler([this](const ListenerState& state) { states.push_back(state); });
        listener->setNewConnectionHandler([this, &loop](std::shared_ptr<NetworkConnection> connection) {
            // Set before start, so that the earliest states are recorded too.
            connection->setStateHandler([this](const ConnectionState& state) { connectionStates.push_back(state); });
            connection->start(loop.queue);
            accepted.push_back(connection);
        });
        listener->start(loop.queue);
    }

    // Searches the whole history, not just the latest state: a ready followed by a failed still
    // counts as ready.
    bool reached(ConnectionState::Kind kind) const {
        for (const auto& state : connectionStates)
            if (state.kind == kind) return true;
        return false;
    }
};

struct Client {
    std::shared_ptr<NetworkConnection> connection;
    std::vector<ConnectionState> states;

    // Construction already starts the connection, so the port must be known by then. As in Server,
    // the handler captures this and the object has to stay in place.
    Client(testing::Loopback& loop, std::uint16_t port, const NetworkParameters& clientParameters) {
        connection = NetworkConnection::make({"127.0.0.1", port}, clientParameters, loop.io);
        connection->setStateHandler([this](const ConnectionState& state) { states.push_back(state); });
        connection->start(loop.queue);
    }

    bool reached(ConnectionState::Kind kind) const {
        for (const auto& state : states)
            if (state.kind == kind) return true;
        return false;
    }
};

// Waits for the listener's first state, which must be ready, before asking for the port. If the
// listener has none, the result is 0.
std::uint16_t readyPort(testing::Loopback& loop, Server& server) {
    EXPECT_TRUE(loop.runUntil([&] { return !server.states.empty(); }));
    EXPECT_EQ(server.states.front().kind, ListenerState::Kind::ready);
    return server.listener->port().value_or(0);
}

TEST(TlsConnection, BothSuitesHandshakeAndReportWhatWasNegotiated) {
    // Both are pre-shared-key suites for TLS 1.2. Each pass builds its own loop, server and
    // client, so nothing carries over.
    for (std::uint16_t suite : {std::uint16_t{0x00A8}, std::uint16_t{0xCCAC}}) {
        SCOPED_TRACE(suite);
        testing::Loopback loop;
        // The client below holds only the second of these keys, so the server has to choose by the
        // identity it is sent, not by position.
        Server server(loop, parameters({key('a', "first"), key('b', "second")}, suite));
        auto port = readyPort(loop, server);
        Client client(loop, port, parameters({key('b', "second")}, suite));
        // The two ends finish the handshake at different moments, so one being ready doesn't mean
        // the other is.
        ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::ready) &&
                                               server.reached(ConnectionState::Kind::ready); }));
        EXPECT_EQ(client.states.front().kind, ConnectionState::Kind::preparing);
        for (const auto& connection : {client.connection, server.accepted.front()}) {
            auto metadata = connection->tlsMetadata();
            ASSERT_TRUE(metadata);
            EXPECT_EQ(metadata->applicationProtocol, "trelmox/1");
            EXPECT_EQ(metadata->cipherSuite, suite);
            // 0x0303 is how TLS 1.2 is written on the wire.
            EXPECT_EQ(metadata->protocolVersion, 0x0303);
        }
        auto remote = server.accepted.front()->remoteEndpoint();
        ASSERT_TRUE(remote);
        // Only the host is compared, because the client's own port is chosen by the system.
        EXPECT_EQ(remote->host, "127.0.0.1");
        EXPECT_EQ(client.connection->remoteEndpoint(), (NetworkEndpoint{"127.0.0.1", port}));

        // Exact-length receive on one side, ordered whole-message sends on the other.
        std::vector<std::uint8_t> received;
        bool receivedDone = false;
        // 11 is 6 for "hello " plus 5 for "world", given as both bounds, so this one receive needs
        // the bytes of both sends.
        server.accepted.front()->receive(11, 11, [&](std::vector<std::uint8_t> data, bool complete,
                                                     std::optional<NetworkError> error) {
            // The stream stays open after these bytes, so getting all that was asked for is not
            // its end.
            EXPECT_FALSE(complete);
            EXPECT_FALSE(error);
            received = std::move(data);
            receivedDone = true;
        });
        std::vector<int> sent;
        client.connection->send(bytes("hello "), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            sent.push_back(1);
        });
        client.connection->send(bytes("world"), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            sent.push_back(2);
        });
        // Sending and receiving complete separately, so wait for both before comparing.
        ASSERT_TRUE(loop.runUntil([&] { return receivedDone && sent.size() == 2; }));
        EXPECT_EQ(received, bytes("hello world"));
        EXPECT_EQ(sent, (std::vector<int>{1, 2}));
        // The callbacks refer to locals of this pass, so everything is cancelled and the loop
        // settled while they still exist.
        client.connection->cancel();
        server.accepted.front()->cancel();
        server.listener->cancel();
        loop.settle();
    }
}

// A plain blocking OpenSSL client on its own thread, to see how the server ended the stream.
struct BlockingClient {
    // Atomic, because the test's thread polls these two while the client's thread sets them.
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    // The results are plain ints: the client's thread writes them, and the test reads them only
    // after joining it.
    int readResult = 0;
    int sslError = 0;
    std::thread thread;

    BlockingClient(std::uint16_t port, const NetworkParameters& clientParameters) {
        // The context is made in the capture, on the calling thread, and the closure keeps it
        // while the new thread runs.
        thread = std::thread([this, port, context = TlsContext::make(clientParameters.tls, TlsContext::Role::client)] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            SSL* ssl = SSL_new(context->ssl().native_handle());
            // If a step fails, the later ones are skipped and ready stays false, but done is still
            // set at the end.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && SSL_set_fd(ssl, fd) == 1 &&
                SSL_connect(ssl) == 1) {
                ready = true;
                char byte = 0;
                // SSL_get_error also looks at this thread's error queue, where an old entry would
                // make a clean close look like a failure.
                ERR_clear_error();
                // Blocks until the server sends something or ends the stream. A close alert gives
                // 0 here and SSL_ERROR_ZERO_RETURN below.
                readResult = SSL_read(ssl, &byte, 1);
                sslError = SSL_get_error(ssl, readResult);
            }
            // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL doesn't close
            // it.
            SSL_free(ssl);
            ::close(fd);
            done = true;
        });
    }
    // Destroying a joinable thread ends the program, so a test that returns early on a failed
    // ASSERT joins here.
    ~BlockingClient() {
        if (thread.joinable()) thread.join();
    }
};

// The other side reads a close alert, not an unexpected end of the stream.
TEST(TlsConnection, CancelSendsACloseAlertFirst) {
    for (std::uint16_t suite : {std::uint16_t{0x00A8}, std::uint16_t{0xCCAC}}) {
        SCOPED_TRACE(suite);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first")}, suite));
        auto port = readyPort(loop, server);
        BlockingClient client(port, parameters({key('a', "first")}, suite));
        // The loop must keep running to serve the handshake of the other thread. Waiting for
        // client.ready as well means the alert comes after the client's handshake, not in the
        // middle of it.
        ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) && client.ready; }));
        server.accepted.front()->cancel();
        ASSERT_TRUE(loop.runUntil([&] { return client.done.load(); }));
        client.thread.join();
        EXPECT_EQ(client.readResult, 0);
        EXPECT_EQ(client.sslError, SSL_ERROR_ZERO_RETURN);
        server.listener->cancel();
        loop.settle();
    }
}

TEST(TlsConnection, WrongKeyOrUnknownIdentityFailsTheHandshake) {
    struct Row {
        const char* name;
        PreSharedKey offered;
    };
    // Each row gets one half right: the first has a known identity with other bytes, the second
    // has the right bytes under a name the server lacks.
    for (const auto& row : {Row{"wrong key under a known identity", key('x', "first")},
                            Row{"unknown identity", key('a', "stranger")}}) {
        SCOPED_TRACE(row.name);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first")}, 0x00A8));
        auto port = readyPort(loop, server);
        Client client(loop, port, parameters({row.offered}, 0x00A8));
        // Both ends have to notice, so neither is left waiting in the handshake.
        ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::failed) &&
                                               server.reached(ConnectionState::Kind::failed); }));
        EXPECT_FALSE(client.reached(ConnectionState::Kind::ready));
        EXPECT_FALSE(server.reached(ConnectionState::Kind::ready));
        EXPECT_FALSE(client.connection->tlsMetadata());
        // A failed state must say why, so each one is checked for an error.
        for (const auto& state : client.states)
            if (state.kind == ConnectionState::Kind::failed) {
                EXPECT_TRUE(state.error);
            }
        server.listener->cancel();
        loop.settle();
    }
}

TEST(TlsConnection, MismatchedSuiteOrProtocolFails) {
    struct Row {
        const char* name;
        NetworkParameters client;
    };
    // Each row differs from the server in one point only: 0xCCAC against 0x00A8, or other/1
    // against trelmox/1.
    for (const auto& row : {Row{"other suite", parameters({key('a', "first")}, 0xCCAC)},
                            Row{"other protocol", parameters({key('a', "first")}, 0x00A8, {"other/1"})}}) {
        SCOPED_TRACE(row.name);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first")}, 0x00A8));
        auto port = readyPort(loop, server);
        Client client(loop, port, row.client);
        // Only the client's failure is required here; the server's states are not looked at.
        ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::failed); }));
        EXPECT_FALSE(client.reached(ConnectionState::Kind::ready));
        server.listener->cancel();
        loop.settle();
    }
}

TEST(TlsListener, RefusesOptionsItCannotHonour) {
    // 0x1301 is a TLS 1.3 suite. The refusal comes from make itself, before a listener is started.
    EXPECT_THROW(NetworkListener::make(parameters({key('a', "first")}, 0x1301)), NetworkError);
    auto tls13 = parameters({key('a', "first")}, 0x00A8);
    // Key and suite are the ones that work elsewhere, so only the raised maximum, TLS 1.3, can
    // cause the refusal.
    tls13.tls.maximumVersion = 0x0304;
    EXPECT_THROW(NetworkListener::make(tls13), NetworkError);
    PreSharedKey withZero = key('a', "x");
    // OpenSSL's pre-shared-key callbacks for TLS 1.2 handle the identity as a C string, which
    // would end at the zero and turn this one into "a".
    withZero.identity = {'a', 0, 'b'};
    EXPECT_THROW(NetworkListener::make(parameters({withZero}, 0x00A8)), NetworkError);
}

}  // namespace
}  // namespace kavri
