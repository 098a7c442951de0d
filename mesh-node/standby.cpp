// The standby role: a hello that says "standby" and carries no pairing, and launch requests
// counted for the login-item helper; and the other side, asking a standby host to launch.

#include "mesh-node/standby.hpp"

#include "mesh-node/hello_server.hpp"
#include "mesh-node/host_list.hpp"
#include "mesh-node/node_json.hpp"
#include "mesh-node/tailnet_http.hpp"

namespace kavri::mesh {
namespace {

constexpr auto launchLimit = std::chrono::seconds(6);
constexpr const char* launchPath = "/v1/trelmox/launch";

// A request with hasOrigin set never counts as a launch. Being a POST, it fails the hello test
// too, so standbyHello does not accept it.
bool isLaunch(const HelloRequest& request) {
    return request.method == "POST" && request.path == launchPath && !request.hasOrigin;
}

// The first function selects the requests to serve and the second answers them. Whatever was
// accepted and is no launch must be the hello GET, so the second needs no further test.
HelloService standbyHello(Node& node) {
    return {[](const HelloRequest& request) {
                return isLaunch(request) || (request.method == "GET" && request.path == HostDiscoveryConfig::servedPath);
            },
            // The answer runs on the io thread, which the node outlives.
            [&node](const HelloRequest& request) -> HelloResponse {
                if (isLaunch(request)) {
                    node.launches.request(MeshClock::now());
                    return {202, "", true, ""};
                }
                auto body = jsonText(nlohmann::json{
                    {"host_os", "mac"}, {"name", node.name}, {"product", "Trelmox"}, {"protocol", 1}, {"standby", true}});
                return {200, "application/json", true, body + "\n"};
            }};
}

}  // namespace

void serveStandby(const std::shared_ptr<Node>& node) {
    auto listener = listenOrReport(*node, HostDiscoveryConfig::helloPort);
    if (!listener) return;
    serveHello(node, listener, standbyHello(*node));
}

// Creates the probe map and the entry for `id` when they are absent. Only nextProbe is cleared;
// the rest of an existing entry stays as it was.
void expectChange(Node& node, const std::string& id) {
    std::lock_guard lock(node.probeMu);
    if (!node.probes) node.probes.emplace();
    auto& state = (*node.probes)[id];
    state.nextProbe.reset();
}

// Turns failures, thrown ones included, into an answer text. Status 202 and 404 both lead to
// success, while 500 gives "launch: HTTP 500". The answer's body is not used.
std::string launchText(const std::shared_ptr<Node>& node, const std::string& id) {
    auto reach = reachHost(*node, id);
    if (!reach.peer) return reach.failure;
    const auto& peer = reach.peer;
    try {
        auto answer = tailnetRequest(*node, boost::beast::http::verb::post, peer->addresses.front(), launchPath,
                                     node->deadline(launchLimit), 8192);
        if (answer.status != 202 && answer.status != 404)
            return failureText("launch: HTTP " + std::to_string(answer.status));
    } catch (const std::exception& error) {
        return failureText(error.what());
    }
    // Reached only after an accepted status, so a failed request leaves the probe schedule alone.
    expectChange(*node, id);
    return successText();
}

}  // namespace kavri::mesh
