#pragma once

#include "mesh-node/lifetime.hpp"
#include "mesh-node/node_log.hpp"
#include "platform/tailnet/mesh_node.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kavri::mesh {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What marks and reaches a host of this product on the tailnet.
struct HostDiscoveryConfig {
    static constexpr std::array<std::string_view, 2> hostNamePrefixes = {"trelmox-mac-", "kavri-"};
    static constexpr std::array<std::string_view, 2> discoveryPaths = {"/v1/trelmox", "/v1/kavri"};
    static constexpr std::string_view servedPath = "/v1/trelmox";
    static constexpr std::uint16_t helloPort = 49520;
};

// The session relay's tailnet port and its loopback target.
constexpr std::uint16_t relayPort = 49521;
constexpr const char* relayTarget = "127.0.0.1";

constexpr auto statusLimit = std::chrono::seconds(3);

// What a probe learnt from a host's hello.
struct HostAnswer {
    std::string name;
    std::string hostOS;
    bool standby = false;
};

struct ProbeState {
    std::optional<HostAnswer> answer;
    // None is the zero time: probe at the next round.
    std::optional<MeshClock::time_point> nextProbe;
};

// A host's discovery hello as its readers decode it.
struct HostHello {
    std::string product;
    std::int64_t protocol = 0;
    std::string name;
    std::string hostOS;
    std::optional<nlohmann::json> pairing;
    bool standby = false;
};

// Accepted launch requests of a standby node.
class LaunchGate {
public:
    static constexpr auto spacing = std::chrono::seconds(5);
    void request(MeshClock::time_point now);
    std::int64_t take();

private:
    std::mutex mutex_;
    std::optional<MeshClock::time_point> last_;
    std::int64_t pending_ = 0;
};

// A relayed or proxied connection end; its socket is used on the node's io thread only.
struct Channel {
    explicit Channel(tcp::socket socket) : socket(std::move(socket)) {}
    tcp::socket socket;
};

// One started node. The handle table and every task working for the node hold it.
class Node : public std::enable_shared_from_this<Node> {
public:
    Node(std::string stateFolder, std::string hostName, std::string role, std::string name, std::string pairing);
    ~Node();

    std::shared_ptr<MeshNode> server;
    NodeLog log;
    const std::string role;
    const std::string name;
    const std::string pairing;
    Lifetime ctx;

    // Sockets, listeners and timers of the node's tasks run on this one thread.
    asio::io_context io;

    std::mutex mu;
    std::optional<std::map<std::string, std::shared_ptr<tcp::acceptor>>> proxies;
    std::map<std::shared_ptr<Channel>, std::string> connections;
    std::string err;
    std::string authErr;

    std::mutex probeMu;
    std::optional<std::map<std::string, ProbeState>> probes;
    bool probing = false;

    LaunchGate launches;

    void startRunner();
    // Starts the mesh node in the background, then serves by role.
    void startTask();
    void close();

    MeshClock::time_point deadline(MeshClock::duration limit) const { return MeshClock::now() + limit; }

    // The mesh node's start (waiting for it), then its status within 3 s. Throws MeshError.
    MeshStatus status();
    void report(const std::string& error);
    std::string statusError(const MeshStatus& status);
    // Adds both ends of a session under `tag`; false, adding nothing, once TRXClose has begun,
    // since its sweep of `connections` would miss them.
    bool track(const std::string& tag, const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b);
    void untrack(const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b);

    // Closes a channel or listener on the io thread.
    void closeSoon(const std::shared_ptr<Channel>& channel);
    void closeSoon(const std::shared_ptr<tcp::acceptor>& acceptor);

    // On the io thread: what TRXClose must end. An id to forget, or 0 when closing has begun
    // (then `closer` has already run).
    std::uint64_t onClose(std::function<void()> closer);
    void forget(std::uint64_t id);

    // From a task off the io thread: runs `task` on the io thread, or drops it on the calling
    // thread once TRXClose has let the io thread end.
    void postFromTask(std::function<void()> task);

private:
    void closeAll();

    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    // Whether the io thread still runs what tasks post; under its lock.
    std::mutex postMu_;
    bool posting_ = true;
    std::thread runner_;
    std::thread starter_;
    // io thread only
    bool closing_ = false;
    std::uint64_t nextCloser_ = 1;
    std::map<std::uint64_t, std::function<void()>> closers_;
};

// Serving by role, run in the start task once the mesh node has started.
void serveHost(const std::shared_ptr<Node>& node);
void serveStandby(const std::shared_ptr<Node>& node);

// Whether the peer at `address` ("ip:port") is of the own node's user and neither is tagged.
// Blocks for up to two status calls: never on the io thread.
bool authorize(Node& node, const std::string& address);

// Authorises the peer at `address` on a task of its own, so that no session waits for it, then
// runs `then` on the io thread; `then` is dropped (off the io thread) when the node closed
// meanwhile. From the io thread.
void authorizeThen(const std::shared_ptr<Node>& node, std::string address, std::function<void(bool allowed)> then);

// Connects `to` to `endpoint` within `limit`, then relays between `from` and `to` under `tag`;
// when the dial fails or the node closes first, closes both. `done` runs once at the end either
// way. On the io thread.
void dialAndRelay(const std::shared_ptr<Node>& node, const std::string& tag, std::shared_ptr<Channel> from,
                  std::shared_ptr<Channel> to, const tcp::endpoint& endpoint, std::chrono::seconds limit,
                  std::function<void()> done = {});

// Relays bytes both ways between `a` and `b`, tracked under `tag`, until both directions end;
// then closes both and calls `done`. On the io thread.
void copyPair(const std::shared_ptr<Node>& node, const std::string& tag, std::shared_ptr<Channel> a,
              std::shared_ptr<Channel> b, std::function<void()> done = {});

}  // namespace kavri::mesh
