#pragma once

#include "platform/tailnet/control_plane.hpp"
#include "platform/tailnet/mesh_node.hpp"
#include "tests/support/temporary_folder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace kavri::testing {

// Waits for something the network does on its own threads; the bound only keeps a broken test
// from hanging.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A fresh temporary folder with a control plane that every node of the test shares.
class TailnetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(ControlPlane::folderVariable, (root / "control").c_str(), 1);
        plane = std::make_unique<ControlPlane>(root / "control");
    }
    void TearDown() override { ::unsetenv(ControlPlane::folderVariable); }

    std::filesystem::path folder(const std::string& name) const { return root / name; }

    ControlPlane::Node nodeNamed(const std::string& hostName) const {
        for (const auto& node : plane->nodes())
            if (node.hostName == hostName) return node;
        ADD_FAILURE() << "no node " << hostName;
        return {};
    }

    // A node of the platform layer, started.
    std::shared_ptr<MeshNode> meshNode(const std::string& name) {
        auto node = makeMeshNode({folder(name), name, {}, {}, {}});
        EXPECT_EQ(node->start(), "");
        return node;
    }

    static MeshClock::time_point soon() { return MeshClock::now() + std::chrono::seconds(3); }

    // Signs a platform node in as `login` the way a user's browser would.
    void signIn(MeshNode& node, const std::string& login) {
        auto& client = node.localClient();
        client.startLoginInteractive(soon());
        auto address = client.status(soon()).authURL;
        ASSERT_FALSE(address.empty());
        plane->completeLogin(address, login, false);
        ASSERT_EQ(client.status(soon()).backendState, "Running");
    }

    // Signs a platform node in with a new key of `login` carrying `tags`.
    void signInWithKey(MeshNode& node, const std::string& login, std::vector<std::string> tags) {
        auto key = plane->makeAuthKey(login, tags, false);
        auto& client = node.localClient();
        client.start({client.prefs(), key}, soon());
        client.startLoginInteractive(soon());
        ASSERT_EQ(client.status(soon()).backendState, "Running");
    }

    const TemporaryFolder temporary{"kavri-tailnet"};
    const std::filesystem::path root = temporary.path();
    std::unique_ptr<ControlPlane> plane;
};

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
    std::string contentType;
    std::string cacheControl;
};

// One HTTP request from `from` to a tailnet address, as a device would send it.
inline HttpAnswer tailnetHttp(MeshNode& from, const std::string& address, std::uint16_t port,
                              boost::beast::http::verb method, const std::string& target,
                              const std::string& origin = "") {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    auto dial = from.prepareDial(io.get_executor(), address, port);
    dial.socket.connect(dial.endpoint);
    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, address);
    request.set(http::field::connection, "close");
    if (!origin.empty()) request.set(http::field::origin, origin);
    http::write(dial.socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == http::verb::head);
    http::read(dial.socket, buffer, parser);
    const auto& response = parser.get();
    return {response.result_int(), response.body(), std::string(response[http::field::content_type]),
            std::string(response[http::field::cache_control])};
}

}  // namespace kavri::testing
