/*
 * Builds the diagnostics JSON from a node's status, log lines and uptime. diagnosticsText gathers
 * these, cuts the peers down to those the host list shows and hands them to diagnostics, which
 * only formats. Without a node or a readable status the object still has its full set of top-level
 * keys, with an empty state, relay and peer list.
 */
#include "mesh-node/diagnostics.hpp"

#include "mesh-node/host_list.hpp"
#include "mesh-node/node_json.hpp"

#include <algorithm>
#include <set>

namespace kavri::mesh {

nlohmann::ordered_json diagnostics(const std::optional<MeshStatus>& status, const std::vector<std::string>& lines,
                                   std::chrono::system_clock::time_point now, double uptime) {
    nlohmann::ordered_json result;
    result["uptime"] = uptime;
    result["state"] = status ? status->backendState : "";
    result["relay"] = status && status->self ? status->self->homeRelay : "";
    auto peers = nlohmann::ordered_json::array();
    if (status) {
        auto sorted = status->peers;
        // Sorted by id on a copy, so the order does not depend on how the status lists the peers.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        for (const auto& peer : sorted) {
            nlohmann::ordered_json entry;
            entry["id"] = peer.id;
            entry["online"] = peer.online;
            entry["relay"] = peer.relay;
            entry["direct"] = !peer.currentAddress.empty();
            // Seconds since the last handshake, or -1 when there is none: a handshake 90 s before
            // `now` gives 90.0.
            entry["handshakeAge"] =
                peer.lastHandshake ? std::chrono::duration<double>(now - *peer.lastHandshake).count() : -1.0;
            entry["rx"] = peer.rxBytes;
            entry["tx"] = peer.txBytes;
            peers.push_back(std::move(entry));
        }
    }
    result["peers"] = std::move(peers);
    result["log"] = lines;
    return result;
}

std::string diagnosticsText(const std::shared_ptr<Node>& node) {
    if (!node) return jsonText(diagnostics(std::nullopt, {}, std::chrono::system_clock::now(), 0));
    // Read before the status, so that a failed status read can still be answered with the log and
    // the uptime.
    auto lines = node->log.lines();
    auto uptime = node->log.uptime();
    std::optional<MeshStatus> status;
    try {
        status = node->status();
    } catch (const std::exception&) {
        return jsonText(diagnostics(std::nullopt, lines, std::chrono::system_clock::now(), uptime));
    }
    std::set<std::string> shown;
    for (const auto& host : hostList(*node, *status)) shown.insert(host["id"].get<std::string>());
    std::erase_if(status->peers, [&](const MeshPeerStatus& peer) { return !shown.contains(peer.id); });
    return jsonText(diagnostics(status, lines, std::chrono::system_clock::now(), uptime));
}

}  // namespace kavri::mesh
