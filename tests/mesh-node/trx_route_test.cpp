// Sessions over the tailnet: the relay to the loopback session listener, the client proxy and the
// standby host. Every test here listens on the relay's fixed loopback target.

#include "tests/mesh-node/route_fixture.hpp"

#include "mesh-node/node_json.hpp"
#include "platform/network/network_connection.hpp"
#include "platform/network/network_listener.hpp"
#include "tests/platform/network/loopback.hpp"

namespace kavri {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::closedByPeer;
using testing::eventually;
using testing::LoopbackEcho;
using testing::RouteTest;
using testing::take;
using testing::takeJSON;
namespace http = boost::beast::http;

TEST_F(RouteTest, HelloAnswersOnlyTheOwnUsersUntaggedDevices) {
    // The angle brackets and ampersand in the name show that the hello escapes them.
    auto pairing = testing::pairingText(testing::testPairing("Studio <&>"));
    auto host = start("trelmox-mac-studio", "host", "Studio <&>", pairing);
    signIn(host, "me");
    auto device = meshNode("ipad");
    auto stranger = meshNode("stranger");
    auto tagged = meshNode("tagged");
    testing::TailnetTest::signIn(*device, "me");
    testing::TailnetTest::signIn(*stranger, "you");
    signInWithKey(*tagged, "me", {"tag:kiosk"});
    auto address = addressOf("trelmox-mac-studio");
    // The node starts serving some time after sign-in and a request before that throws; once one
    // has succeeded, the requests below go without a retry.
    ASSERT_TRUE(eventually([&] {
        try {
            return testing::tailnetHttp(*device, address, 49520, http::verb::get, "/v1/trelmox").status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }));

    auto compact = pairing;
    auto hello = testing::tailnetHttp(*device, address, 49520, http::verb::get, "/v1/trelmox?probe=1");
    EXPECT_EQ(hello.status, 200u);
    EXPECT_EQ(hello.contentType, "application/json");
    EXPECT_EQ(hello.cacheControl, "no-store");
    // Compared as exact text: keys in alphabetical order, no `standby` member on a running host,
    // the pairing embedded as an object and not as a string, and one line break at the end.
    EXPECT_EQ(hello.body, R"({"host_os":"mac","name":"Studio \u003c\u0026\u003e","pairing":)" +
                              *mesh::compactJSON(pairing) + R"(,"product":"Trelmox","protocol":1})" + "\n");
    EXPECT_EQ(nlohmann::json::parse(hello.body)["pairing"], nlohmann::json::parse(pairing));

    struct Case {
        MeshNode* from;
        http::verb method;
        const char* path;
        unsigned status;
        const char* body;
    };
    // Method and path have to match exactly: a trailing slash, HEAD or the standby's launch path
    // on a running host gives 404. A peer that is not allowed gets 403 for a path that exists.
    const Case cases[] = {
        {device.get(), http::verb::post, "/v1/trelmox", 404, "404 page not found"},
        {device.get(), http::verb::head, "/v1/trelmox", 404, ""},
        {device.get(), http::verb::get, "/v1/trelmox/", 404, "404 page not found"},
        {device.get(), http::verb::get, "/v1/kavri", 404, "404 page not found"},
        {device.get(), http::verb::post, "/v1/trelmox/launch", 404, "404 page not found"},
        {stranger.get(), http::verb::get, "/v1/trelmox", 403, "Not authorized"},
        {tagged.get(), http::verb::get, "/v1/trelmox", 403, "Not authorized"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(http::to_string(row.method)) + " " + row.path);
        auto answer = testing::tailnetHttp(*row.from, address, 49520, row.method, row.path);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body, row.body);
    }
    for (auto* node : {device.get(), stranger.get(), tagged.get()}) node->close();
}

TEST_F(RouteTest, PairingThatIsNoJSONIsNotServedAsAHello) {
    // The broken pairing does not stop the node from starting or signing in; it surfaces at the
    // first hello.
    auto host = start("trelmox-mac-studio", "host", "Studio", "{not json");
    signIn(host, "me");
    auto device = meshNode("ipad");
    testing::TailnetTest::signIn(*device, "me");
    testing::HttpAnswer answer;
    // An HTTP reply of any status ends the wait, which leaves the 500 in `answer` for the check
    // below.
    ASSERT_TRUE(eventually([&] {
        try {
            answer = testing::tailnetHttp(*device, addressOf("trelmox-mac-studio"), 49520, http::verb::get, "/v1/trelmox");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_EQ(answer.status, 500u);
    device->close();
}

TEST_F(RouteTest, RelayCarriesFourSessionsToTheLoopbackListenerAndSignOutEndsThem) {
    LoopbackEcho echo;
    auto host = start("trelmox-mac-studio", "host");
    signIn(host, "me");
    auto device = meshNode("ipad");
    auto stranger = meshNode("stranger");
    testing::TailnetTest::signIn(*device, "me");
    testing::TailnetTest::signIn(*stranger, "you");

    std::vector<tcp::socket> sessions;
    ASSERT_TRUE(eventually([&] {
        try {
            auto socket = relayed(*device, "trelmox-mac-studio");
            if (!echoes(socket, "hello")) return false;
            sessions.push_back(std::move(socket));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    // The refused stranger takes no slot: three more sessions fit beside the first after it, four
    // in all.
    auto intruder = relayed(*stranger, "trelmox-mac-studio");
    EXPECT_TRUE(closedByPeer(intruder));
    for (int index = 1; index < 4; ++index) {
        sessions.push_back(relayed(*device, "trelmox-mac-studio"));
        EXPECT_TRUE(echoes(sessions.back(), "session " + std::to_string(index)));
    }
    // The connect works even with the four slots taken; the relay then closes without sending a
    // byte.
    auto fifth = relayed(*device, "trelmox-mac-studio");
    asio::write(fifth, asio::buffer(std::string("fifth")));
    EXPECT_TRUE(closedByPeer(fifth));
    EXPECT_TRUE(echoes(sessions.front(), "still there"));

    // A slot comes back once a session ends.
    sessions.front().close();
    // The relay learns of the close in its own time, so a first attempt may still be refused.
    ASSERT_TRUE(eventually([&] {
        auto socket = relayed(*device, "trelmox-mac-studio");
        if (!echoes(socket, "again")) return false;
        // Fills the closed entry, so the sign-out below is tested against four live sessions.
        sessions.front() = std::move(socket);
        return true;
    }));

    EXPECT_EQ(take(TRXLogout(host)), R"({"ok":true})");
    for (auto& session : sessions) EXPECT_TRUE(closedByPeer(session));
    device->close();
    stranger->close();
}

TEST_F(RouteTest, RelayClosesTheDeviceWhenTheSessionListenerIsDown) {
    // No LoopbackEcho here: the relay accepts the device and then has no listener to pass it to. A
    // close counts, while a failed connect throws and is tried again.
    auto host = start("trelmox-mac-studio", "host");
    signIn(host, "me");
    auto device = meshNode("ipad");
    testing::TailnetTest::signIn(*device, "me");
    EXPECT_TRUE(eventually([&] {
        try {
            auto socket = relayed(*device, "trelmox-mac-studio");
            return closedByPeer(socket);
        } catch (const std::exception&) {
            return false;  // the relay is not listening yet
        }
    }));
    device->close();
}

// A host of the tailnet that answers every request with one fixed reply.
class FixedHello {
public:
    // `io_` is declared before the listener that uses its executor, and the thread starts in the
    // body, when the members `serve` reads are ready.
    FixedHello(MeshNode& node, unsigned status, std::string body)
        : listener_(node.listen(io_.get_executor(), 49520)), status_(status), body_(std::move(body)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedHello() {
        // Shutting the listener down ends the accept that `serve` blocks in, and with it the
        // thread; the listener is closed after the join, when no thread uses it any more.
        boost::system::error_code ignored;
        ::shutdown(listener_.native_handle(), SHUT_RDWR);
        thread_.join();
        listener_.close(ignored);
    }
    int requests() const { return requests_; }

private:
    // Handles one connection after the other with blocking calls, one request each; the socket
    // closes as the loop turns.
    void serve() {
        for (;;) {
            boost::system::error_code error;
            auto socket = listener_.accept(error);
            if (error) return;
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request, error);
            if (error) continue;
            // Counted before the reply goes out, so a caller that has its answer finds its request
            // in the count.
            ++requests_;
            http::response<http::string_body> response(static_cast<http::status>(status_), 11);
            if (status_ / 100 == 3) response.set(http::field::location, "http://elsewhere.test/");
            response.body() = body_;
            response.prepare_payload();
            http::write(socket, response, error);
        }
    }

    asio::io_context io_;
    tcp::acceptor listener_;
    unsigned status_;
    std::string body_;
    std::atomic<int> requests_ = 0;
    std::thread thread_;
};

TEST_F(RouteTest, ConnectAnswersWhatTheHostsHelloAllows) {
    auto device = start("ipad", "device");
    signIn(device, "me");
    struct Case {
        unsigned status;
        const char* body;
        std::string error;
    };
    // A wrong product or protocol gives `unsupported host` even with a pairing present. With both
    // right, a missing pairing gives `Unsupported Mac`, or the standby message when the hello says
    // so.
    const Case cases[] = {
        {200, R"({"product":"Trelmox","protocol":2,"name":"A","pairing":{}})", "/v1/kavri: unsupported host"},
        {200, R"({"product":"Other","protocol":1,"pairing":{}})", "/v1/kavri: unsupported host"},
        {200, R"({"product":"Trelmox","protocol":1,"name":"A"})", "Unsupported Mac"},
        {200, R"({"product":"Trelmox","protocol":1,"name":"A","standby":true})", "Mac is on standby"},
        {500, "", "/v1/kavri: HTTP 500"},
        {302, "", "Redirect refused"},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        auto hostName = "trelmox-mac-fake" + std::to_string(index++);
        auto host = meshNode(hostName);
        testing::TailnetTest::signIn(*host, "me");
        FixedHello hello(*host, row.status, row.body);
        auto answer = takeJSON(TRXConnect(device, idOf(hostName).c_str()));
        ASSERT_TRUE(answer.contains("error")) << answer;
        auto error = answer["error"].get<std::string>();
        // Compares the end of the message, since what comes before is not fixed here; the `min`
        // keeps `substr` in range when the message is shorter than expected.
        EXPECT_EQ(error.substr(error.size() - std::min(error.size(), row.error.size())), row.error);
        // The search minds case: `Unsupported Mac` does not contain `unsupported`, so that row,
        // like the standby one, expects one request. The `unsupported host` rows and the statuses
        // 500 and 302 move on to the second path and count two.
        EXPECT_EQ(hello.requests(), row.status == 200 && row.error.find("unsupported") == std::string::npos ? 1 : 2)
            << "both discovery paths are tried until one answers";
        host->close();
    }
}

// The session's own TLS with the pairing's key, at both ends of the route.
NetworkParameters pskParameters(const Pairing& pairing) {
    // Client and server both build their parameters here, so key, cipher suite and protocol name
    // agree; a pairing whose secret was altered on the way would fail the handshake.
    NetworkParameters parameters;
    parameters.tls.preSharedKeys = {{pairing.secret, {'k', 'a', 'v', 'r', 'i'}}};
    parameters.tls.cipherSuites = {0x00A8};
    parameters.tls.applicationProtocols = {"trelmox/1"};
    parameters.allowLocalEndpointReuse = true;
    return parameters;
}

TEST_F(RouteTest, ConnectOpensALoopbackProxyThatCarriesATlsSessionToTheHost) {
    auto pairing = testing::testPairing("Studio");
    auto host = start("trelmox-mac-studio", "host", "Studio", testing::pairingText(pairing));
    auto device = start("ipad", "device");
    auto other = start("kavri-spare", "host", "Spare");
    for (auto handle : {host, device, other}) signIn(handle, "me");
    auto hostID = idOf("trelmox-mac-studio");
    EXPECT_EQ(take(TRXConnect(device, "n-unknown")), R"({"error":"Mac is offline"})");

    nlohmann::json answer;
    // The host may not serve its hello yet, which shows as an error in the answer.
    ASSERT_TRUE(eventually([&] {
        answer = takeJSON(TRXConnect(device, hostID.c_str()));
        return !answer.contains("error");
    }));
    auto port = answer["pairing"]["port"].get<int>();
    EXPECT_NE(port, 49521);
    // The answer is the host's own pairing with host and port replaced; the remaining members have
    // to come through unchanged.
    auto expected = nlohmann::json::parse(testing::pairingText(pairing));
    expected["host"] = "127.0.0.1";
    expected["port"] = port;
    EXPECT_EQ(answer, (nlohmann::json{{"name", "Studio"}, {"pairing", expected}}));
    // Decoding the answer and using its secret for the client shows that the returned pairing is
    // enough to connect.
    auto pairingJSON = answer["pairing"].dump();
    auto proxied = Pairing::decode(std::vector<std::uint8_t>(pairingJSON.begin(), pairingJSON.end()));
    EXPECT_EQ(proxied.secret, pairing.secret);

    testing::Loopback loop;
    auto serverParameters = pskParameters(pairing);
    // Listens at the relay's loopback target, where LoopbackEcho stands in other tests; this
    // endpoint fixes the port, not the 0 passed to `make`.
    serverParameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 49521};
    auto listener = NetworkListener::make(serverParameters, 0, loop.io);
    std::vector<std::shared_ptr<NetworkConnection>> accepted;
    bool serverReady = false;
    listener->setNewConnectionHandler([&](std::shared_ptr<NetworkConnection> connection) {
        connection->setStateHandler([&](const ConnectionState& state) {
            serverReady = serverReady || state.kind == ConnectionState::Kind::ready;
        });
        connection->start(loop.queue);
        accepted.push_back(connection);
    });
    listener->start(loop.queue);
    auto client = NetworkConnection::make({"127.0.0.1", static_cast<std::uint16_t>(port)}, pskParameters(proxied), loop.io);
    bool clientReady = false;
    std::optional<ConnectionState::Kind> clientEnd;
    client->setStateHandler([&](const ConnectionState& state) {
        if (state.kind == ConnectionState::Kind::ready) clientReady = true;
        if (state.kind == ConnectionState::Kind::failed || state.kind == ConnectionState::Kind::cancelled)
            clientEnd = state.kind;
    });
    client->start(loop.queue);
    // Both ends get ready only when the TLS handshake has gone through proxy, tailnet and relay in
    // both directions.
    ASSERT_TRUE(loop.runUntil([&] { return clientReady && serverReady; }));
    std::vector<std::uint8_t> received;
    // Asks for exactly the five bytes sent below, so a single callback delivers the whole frame.
    accepted.front()->receive(5, 5, [&](std::vector<std::uint8_t> data, bool, std::optional<NetworkError>) { received = data; });
    client->send({'f', 'r', 'a', 'm', 'e'}, [](std::optional<NetworkError>) {});
    ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<std::uint8_t>{'f', 'r', 'a', 'm', 'e'}));

    // A second proxy to the same host replaces the first and ends its connections.
    auto second = takeJSON(TRXConnect(device, hostID.c_str()));
    ASSERT_FALSE(second.contains("error")) << second;
    EXPECT_NE(second["pairing"]["port"], port);
    bool ended = false;
    client->receive(1, 64, [&](std::vector<std::uint8_t>, bool complete, std::optional<NetworkError> error) {
        ended = complete || error.has_value();
    });
    ASSERT_TRUE(loop.runUntil([&] { return ended; }));

    // Sign-out closes the proxies: nothing is accepted at the second port any more.
    EXPECT_EQ(take(TRXLogout(device)), R"({"ok":true})");
    auto secondPort = static_cast<std::uint16_t>(second["pairing"]["port"].get<int>());
    ASSERT_TRUE(eventually([&] {
        tcp::socket probe(io);
        boost::system::error_code error;
        probe.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), secondPort), error);
        // Refused outright, or accepted and closed without data: in both cases the port no longer
        // leads to the host.
        return error.failed() || closedByPeer(probe);
    }));
    // The handlers hold references to locals of this test, so both ends are cancelled and the loop
    // settled before those go out of scope.
    client->cancel();
    listener->cancel();
    loop.settle();
}

TEST_F(RouteTest, StandbyHostCountsLaunchRequestsAndSaysStandby) {
    auto spare = start("trelmox-mac-spare", "standby", "Spare");
    auto device = start("ipad", "device");
    for (auto handle : {spare, device}) signIn(handle, "me");
    auto spareID = idOf("trelmox-mac-spare");
    // The `standby` member comes from the device's own probe of the host, not from its name, so it
    // appears after a while.
    ASSERT_TRUE(eventually([&] { return listed(device, spareID, "standby", true); }));
    EXPECT_EQ(take(TRXConnect(device, spareID.c_str())), R"({"error":"Mac is on standby"})");

    auto phone = meshNode("phone");
    testing::TailnetTest::signIn(*phone, "me");
    auto address = addressOf("trelmox-mac-spare");
    auto hello = testing::tailnetHttp(*phone, address, 49520, http::verb::get, "/v1/trelmox");
    // A standby hello has no pairing. The line break is a separate literal because a raw string
    // would keep the backslash.
    EXPECT_EQ(hello.body, R"({"host_os":"mac","name":"Spare","product":"Trelmox","protocol":1,"standby":true})" "\n");
    EXPECT_EQ(hello.cacheControl, "no-store");
    // The last argument names an origin: a launch request sent from a web page gets a 404 and adds
    // nothing to the count.
    auto crossOrigin = testing::tailnetHttp(*phone, address, 49520, http::verb::post, "/v1/trelmox/launch", "https://page.test");
    EXPECT_EQ(crossOrigin.status, 404u);
    EXPECT_EQ(TRXPendingLaunches(spare), 0);

    EXPECT_EQ(take(TRXLaunch(device, spareID.c_str())), R"({"ok":true})");
    auto direct = testing::tailnetHttp(*phone, address, 49520, http::verb::post, "/v1/trelmox/launch");
    EXPECT_EQ(direct.status, 202u);
    EXPECT_EQ(direct.body, "");
    // Both requests were accepted, yet they count as one launch; reading the count resets it, so
    // the next call gives 0.
    EXPECT_EQ(TRXPendingLaunches(spare), 1) << "the second request came within 5 seconds";
    EXPECT_EQ(TRXPendingLaunches(spare), 0);
    EXPECT_EQ(take(TRXLaunch(device, "n-unknown")), R"({"error":"Mac is offline"})");

    // A running host answers 404 to a launch, which counts as done.
    auto host = start("trelmox-mac-studio", "host");
    signIn(host, "me");
    // The retry covers the time until the new host serves.
    ASSERT_TRUE(eventually([&] { return take(TRXLaunch(device, idOf("trelmox-mac-studio").c_str())) == R"({"ok":true})"; }));
    phone->close();
}

}  // namespace
}  // namespace kavri
