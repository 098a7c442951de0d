#pragma once

#include "mesh-node/node.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kavri::mesh {

// A peer of the own user, with no tags, while the own node is signed in and untagged.
bool eligible(const MeshStatus& status, const MeshPeerStatus& peer);
// A peer whose host name carries one of the product's host-name prefixes.
bool named(const MeshPeerStatus& peer);

// The hello probe: a hello of a tailnet address, or MeshError.
using HostProbe = std::function<HostHello(const std::string& address, MeshClock::time_point deadline)>;

// Starts one background probe round when one is due; returns at once.
void refreshHosts(const std::shared_ptr<Node>& node, const MeshStatus& status, MeshClock::time_point now, HostProbe probe);
// Probes the candidates, at most 8 at a time; returns when all have finished.
void probePeers(const std::shared_ptr<Node>& node, const std::vector<MeshPeerStatus>& candidates, const HostProbe& probe);

HostHello discover(Node& node, const std::string& address, MeshClock::time_point deadline);
// Reads one hello body; throws MeshError.
HostHello decodeHello(const std::string& body);
HostAnswer answerOf(const HostHello& hello);

nlohmann::json hostList(Node& node, const MeshStatus& status);
bool connectable(Node& node, const MeshStatus& status, const MeshPeerStatus& peer);
// The online, connectable peer `id` with an address, or the failure text to answer: the status
// error or "Mac is offline".
struct HostReach {
    std::optional<MeshPeerStatus> peer;
    std::string failure;
};
HostReach reachHost(Node& node, const std::string& id);

// The TRXStatus object, or a failure text.
std::string statusText(const std::shared_ptr<Node>& node);

}  // namespace kavri::mesh
