/*
 * Decides which tailnet peers count as the user's hosts, probes them for a hello and turns the
 * results into JSON. statusText has refreshHosts pick the peers that are due and probe them on a
 * detached thread, then builds the list at once from the answers already stored, so a slow probe
 * shows up only in a later call. reachHost applies the same ownership rule to a single host before
 * a connection. The probe table and the `probing` flag are shared between these threads and
 * guarded by `probeMu`.
 */
#include "mesh-node/host_list.hpp"

#include "mesh-node/node_json.hpp"
#include "mesh-node/tailnet_http.hpp"

#include <semaphore>

namespace kavri::mesh {
namespace {

constexpr int probeSlots = 8;
constexpr auto probeLimit = std::chrono::seconds(2);
constexpr std::size_t helloBodyBytes = 8192;

// A missing or null field reads as empty text, while a value of another type throws, so that a
// malformed hello is not taken for one with blank fields.
std::string stringField(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return "";
    if (!found->is_string()) throw MeshError(std::string("hello: \"") + key + "\" is not a string");
    return found->get<std::string>();
}

}  // namespace

// Both devices must be untagged and have the same user. The check against 0 keeps two devices
// without a user id from matching each other.
bool eligible(const MeshStatus& status, const MeshPeerStatus& peer) {
    return peer.tags.empty() && status.self && status.self->tags.empty() && status.self->userID != 0 &&
           status.self->userID == peer.userID;
}

bool named(const MeshPeerStatus& peer) {
    for (auto prefix : HostDiscoveryConfig::hostNamePrefixes)
        if (peer.hostName.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

HostHello decodeHello(const std::string& body) {
    // Parsed without exceptions, so bad JSON surfaces as a MeshError, the type that discover
    // catches to go on to its next path.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw MeshError("hello: not a JSON object");
    HostHello hello;
    hello.product = stringField(json, "product");
    if (auto protocol = json.find("protocol"); protocol != json.end() && !protocol->is_null()) {
        if (!protocol->is_number_integer()) throw MeshError("hello: \"protocol\" is not an integer");
        hello.protocol = protocol->get<std::int64_t>();
    }
    hello.name = stringField(json, "name");
    hello.hostOS = stringField(json, "host_os");
    // Both spellings are read; "host_os" wins unless it is empty.
    if (hello.hostOS.empty()) hello.hostOS = stringField(json, "host-os");
    if (auto pairing = json.find("pairing"); pairing != json.end() && !pairing->is_null()) {
        if (!pairing->is_object()) throw MeshError("hello: \"pairing\" is not an object");
        hello.pairing = *pairing;
    }
    if (auto standby = json.find("standby"); standby != json.end() && !standby->is_null()) {
        if (!standby->is_boolean()) throw MeshError("hello: \"standby\" is not a boolean");
        hello.standby = standby->get<bool>();
    }
    return hello;
}

HostAnswer answerOf(const HostHello& hello) { return {hello.name, hello.hostOS, hello.standby}; }

// Tries the discovery paths in order and returns the first hello that fits. The paths share one
// deadline, so a slow one leaves less time for the rest. Each failure overwrites `lastError`, so
// the final exception tells of the last path tried. An exception other than MeshError ends the
// search at once.
HostHello discover(Node& node, const std::string& address, MeshClock::time_point deadline) {
    std::string lastError = "no discovery path";
    for (auto path : HostDiscoveryConfig::discoveryPaths) {
        TailnetAnswer answer;
        try {
            answer = tailnetRequest(node, boost::beast::http::verb::get, address, std::string(path), deadline, helloBodyBytes);
        } catch (const MeshError& error) {
            lastError = error.what();
            continue;
        }
        if (answer.status != 200) {
            lastError = std::string(path) + ": HTTP " + std::to_string(answer.status);
            continue;
        }
        HostHello hello;
        try {
            hello = decodeHello(answer.body);
        } catch (const MeshError& error) {
            lastError = error.what();
            continue;
        }
        if (hello.product == "Trelmox" && hello.protocol == 1) return hello;
        lastError = std::string(path) + ": unsupported host";
    }
    throw MeshError(lastError);
}

void refreshHosts(const std::shared_ptr<Node>& node, const MeshStatus& status, MeshClock::time_point now, HostProbe probe) {
    std::vector<MeshPeerStatus> candidates;
    {
        std::lock_guard lock(node->probeMu);
        // Created here because the probe threads dereference the table without checking it.
        if (!node->probes) node->probes.emplace();
        // One round at a time: a call that arrives during a round starts nothing.
        if (node->probing) return;
        for (const auto& peer : status.peers) {
            if (!eligible(status, peer) || !peer.online || peer.addresses.empty()) continue;
            auto state = node->probes->find(peer.id);
            // Due when the peer was not probed before, has no next time, or that time has come. A
            // peer answered at 100 s with a 60 s wait is picked again from 160 s on.
            if (state == node->probes->end() || !state->second.nextProbe || *state->second.nextProbe <= now)
                candidates.push_back(peer);
        }
        if (candidates.empty()) return;
        // Set under the same lock as the check above, so two callers cannot both start a round.
        node->probing = true;
    }
    // The thread is detached and outlives this call, so it owns the candidates and the probe and
    // shares ownership of the node.
    std::thread([node, candidates = std::move(candidates), probe = std::move(probe)] {
        probePeers(node, candidates, probe);
        std::lock_guard lock(node->probeMu);
        node->probing = false;
    }).detach();
}

void probePeers(const std::shared_ptr<Node>& node, const std::vector<MeshPeerStatus>& candidates, const HostProbe& probe) {
    std::counting_semaphore<probeSlots> slots(probeSlots);
    std::vector<std::thread> tasks;
    for (const auto& peer : candidates) {
        // Taken before the thread is created, so at most 8 probes run at once: with 20 candidates
        // the ninth thread starts only after a slot is released.
        slots.acquire();
        tasks.emplace_back([&node, &slots, &probe, peer] {
            std::optional<HostAnswer> answer;
            // Stands when the probe throws: a silent host is retried after 15 s, a standby one
            // after 5 s, any other after 60 s.
            auto next = std::chrono::seconds(15);
            try {
                auto hello = probe(peer.addresses.front(), node->deadline(probeLimit));
                answer = answerOf(hello);
                next = hello.standby ? std::chrono::seconds(5) : std::chrono::seconds(60);
            } catch (const std::exception&) {
                // A failed probe is only the absence of an answer.
            }
            {
                // Taken only to store the result, not during the probe. A failed probe is stored
                // too and replaces an earlier answer, which takes an unnamed host off the list.
                std::lock_guard lock(node->probeMu);
                (*node->probes)[peer.id] = ProbeState{answer, MeshClock::now() + next};
            }
            slots.release();
        });
    }
    // The threads refer to the local semaphore and the caller's arguments, so they must end before
    // this returns.
    for (auto& task : tasks) task.join();
}

nlohmann::json hostList(Node& node, const MeshStatus& status) {
    std::map<std::string, ProbeState> probes;
    {
        // Copied under the lock, so the list is built without holding up the probe threads.
        std::lock_guard lock(node.probeMu);
        if (node.probes) probes = *node.probes;
    }
    auto hosts = nlohmann::json::array();
    for (const auto& peer : status.peers) {
        if (!eligible(status, peer)) continue;
        std::optional<HostAnswer> answer;
        if (auto found = probes.find(peer.id); found != probes.end()) answer = found->second.answer;
        bool isNamed = named(peer);
        // A peer with a known name prefix is listed even when offline; another one only while it
        // is online and its latest probe was answered.
        if (!isNamed && !(peer.online && answer)) continue;
        nlohmann::json entry{{"id", peer.id}, {"online", peer.online}};
        std::string name = peer.hostName;
        for (auto prefix : HostDiscoveryConfig::hostNamePrefixes) {
            if (peer.hostName.compare(0, prefix.size(), prefix) != 0) continue;
            auto rest = peer.hostName.substr(prefix.size());
            // A host name that consists of the prefix alone would leave nothing to show, so it is
            // kept whole.
            if (!rest.empty() && rest != peer.hostName) {
                name = rest;
                break;
            }
        }
        // The name from the hello is used only for hosts without a known prefix; a named one keeps
        // its shortened host name.
        if (!isNamed && answer && !answer->name.empty()) name = answer->name;
        entry["name"] = name;
        if (answer && !answer->hostOS.empty()) entry["hostOS"] = answer->hostOS;
        if (answer && answer->standby) entry["standby"] = true;
        hosts.push_back(std::move(entry));
    }
    return hosts;
}

// Looser than the list on one point: it does not look at whether the peer is online, which
// reachHost checks itself.
bool connectable(Node& node, const MeshStatus& status, const MeshPeerStatus& peer) {
    if (!eligible(status, peer)) return false;
    if (named(peer)) return true;
    std::lock_guard lock(node.probeMu);
    if (!node.probes) return false;
    auto found = node.probes->find(peer.id);
    return found != node.probes->end() && found->second.answer.has_value();
}

// Gives either a peer with at least one address or a failure text ready to be returned to the
// caller.
HostReach reachHost(Node& node, const std::string& id) {
    MeshStatus status;
    try {
        status = node.status();
    } catch (const std::exception& error) {
        return {std::nullopt, failureText(error.what())};
    }
    for (const auto& peer : status.peers)
        if (peer.id == id && peer.online && connectable(node, status, peer) && !peer.addresses.empty())
            return {peer, ""};
    // An unknown id, an offline peer, one of another user and one without an address share this
    // answer.
    return {std::nullopt, failureText("Mac is offline")};
}

std::string statusText(const std::shared_ptr<Node>& node) {
    MeshStatus status;
    try {
        status = node->status();
    } catch (const std::exception& error) {
        return failureText(error.what());
    }
    // The probe runs on its own task and holds the node; the node outlives it.
    refreshHosts(node, status, MeshClock::now(), [raw = node.get()](const std::string& address, MeshClock::time_point deadline) {
        return discover(*raw, address, deadline);
    });
    auto hosts = hostList(*node, status);
    auto error = node->statusError(status);
    return jsonText(nlohmann::json{{"authURL", status.authURL}, {"error", error}, {"hosts", std::move(hosts)}, {"state", status.backendState}});
}

}  // namespace kavri::mesh
