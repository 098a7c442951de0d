/*
 * Answers a connect request by finding the host, asking it for its hello and opening a loopback
 * listener whose connections are relayed to it. connectText does the lookup and the hello on the
 * calling thread, then hands the listener to the io thread, where acceptProxy takes one socket at
 * a time and re-arms itself. Each accepted socket gets its own dial to the host. The proxy table
 * and the connections are used under the node's `mu`, the probe results under `probeMu`.
 */
#include "mesh-node/client_proxy.hpp"

#include "mesh-node/host_list.hpp"
#include "mesh-node/node_json.hpp"


namespace kavri::mesh {
namespace {

constexpr auto connectLimit = std::chrono::seconds(6);
constexpr auto tailnetDialLimit = std::chrono::seconds(8);

// Stores the standby hello as if a probe had brought it, due again in 5 s, so the host list can
// show the standby without waiting for the next probe round.
void noteStandby(Node& node, const std::string& id, const HostHello& hello) {
    std::lock_guard lock(node.probeMu);
    if (!node.probes) node.probes.emplace();
    (*node.probes)[id] = ProbeState{answerOf(hello), MeshClock::now() + std::chrono::seconds(5)};
}

void proxyOne(const std::shared_ptr<Node>& node, const std::string& id, const std::string& address, tcp::socket accepted) {
    auto local = std::make_shared<Channel>(std::move(accepted));
    std::shared_ptr<Channel> remote;
    asio::ip::tcp::endpoint endpoint;
    try {
        auto dial = node->server->prepareDial(node->io.get_executor(), address, relayPort);
        remote = std::make_shared<Channel>(std::move(dial.socket));
        endpoint = dial.endpoint;
    } catch (const std::exception&) {
        // With no way to dial the host, the accepted socket is closed so that the local client
        // sees an end instead of waiting.
        boost::system::error_code ignored;
        local->socket.close(ignored);
        return;
    }
    dialAndRelay(node, id, local, remote, endpoint, tailnetDialLimit);
}

void acceptProxy(std::shared_ptr<Node> node, std::shared_ptr<tcp::acceptor> listener, std::string id, std::string address) {
    listener->async_accept([node, listener, id, address](boost::system::error_code error, tcp::socket socket) {
        if (error) {
            boost::system::error_code ignored;
            listener->close(ignored);
            return;
        }
        proxyOne(node, id, address, std::move(socket));
        acceptProxy(node, listener, id, address);
    });
}

}  // namespace

std::string connectText(const std::shared_ptr<Node>& node, const std::string& id) {
    auto reach = reachHost(*node, id);
    if (!reach.peer) return reach.failure;
    const auto& peer = reach.peer;
    // reachHost gives a peer only when it has an address, so front() is valid.
    auto address = peer->addresses.front();
    HostHello hello;
    try {
        hello = discover(*node, address, node->deadline(connectLimit));
    } catch (const std::exception& error) {
        return failureText(error.what());
    }
    if (hello.standby) {
        noteStandby(*node, id, hello);
        return failureText("Mac is on standby");
    }
    if (!hello.pairing) return failureText("Unsupported Mac");

    auto listener = std::make_shared<tcp::acceptor>(node->io);
    boost::system::error_code error;
    // Port 0 lets the system choose a free port; it is read back after listening and goes into the
    // answer.
    tcp::endpoint loopback(asio::ip::make_address_v4(relayTarget), 0);
    listener->open(loopback.protocol(), error);
    // Each step runs only if the one before succeeded, so `error` keeps the first failure.
    if (!error) listener->bind(loopback, error);
    if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) return failureText("listen tcp 127.0.0.1:0: " + error.message());
    auto port = listener->local_endpoint(error).port();
    {
        std::lock_guard lock(node->mu);
        if (!node->proxies) node->proxies.emplace();
        // A new connect replaces the host's earlier proxy: its listener and the connections tagged
        // with this id go to closeSoon before the new listener takes the entry. Connections of
        // other hosts stay.
        if (auto old = node->proxies->find(id); old != node->proxies->end()) node->closeSoon(old->second);
        for (auto& [channel, tag] : node->connections)
            if (tag == id) node->closeSoon(channel);
        (*node->proxies)[id] = listener;
    }
    // The accept loop starts on the io thread, which also closes the listener at TRXClose.
    asio::post(node->io, [weak = std::weak_ptr<Node>(node), listener, id, address] {
        // The queued task holds the node weakly, so waiting in the queue does not prolong the
        // node's life.
        auto node = weak.lock();
        if (!node) return;
        node->onClose([listener] {
            boost::system::error_code ignored;
            listener->close(ignored);
        });
        acceptProxy(node, listener, id, address);
    });

    // The host's own pairing object is the base; only these three fields are overwritten, so that
    // the client dials the loopback listener, and the rest passes through as received.
    auto pairing = *hello.pairing;
    pairing["host"] = relayTarget;
    pairing["port"] = port;
    pairing["name"] = hello.name;
    return jsonText(nlohmann::json{{"name", hello.name}, {"pairing", std::move(pairing)}});
}

}  // namespace kavri::mesh
