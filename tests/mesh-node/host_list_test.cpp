/*
 * Checks the host list, the hello decoding, the probe rounds and the choice of error text on a
 * Node object the tests build and never start, so no tailnet is needed. Statuses are made up by
 * hand and the node's probe results are written straight into its map; refreshHosts takes the
 * probe as a function, which lets a test block or fail it. A round goes on after refreshHosts has
 * returned, so the tests poll `probing` under `probeMu` and read the results once it is false.
 */
#include "mesh-node/host_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>

namespace kavri::mesh {
namespace {

// The defaults make an online, untagged peer of user 7, the user statusOf gives the own node, so a
// test names just what makes its peer differ.
MeshPeerStatus peer(std::string id, std::string hostName, std::int64_t user = 7, bool online = true,
                    std::vector<std::string> tags = {}) {
    MeshPeerStatus result;
    result.id = std::move(id);
    result.hostName = std::move(hostName);
    result.userID = user;
    result.online = online;
    result.tags = std::move(tags);
    result.addresses = {"127.9.9.9"};
    return result;
}

MeshStatus statusOf(std::vector<MeshPeerStatus> peers, std::int64_t ownUser = 7, std::vector<std::string> ownTags = {}) {
    MeshStatus status;
    status.backendState = "Running";
    status.self = MeshSelfStatus{"own", "own", ownUser, std::move(ownTags), "lo", {}};
    status.peers = std::move(peers);
    return status;
}

std::shared_ptr<Node> unstartedNode() {
    return std::make_shared<Node>((std::filesystem::temp_directory_path() / "kavri-unused").string(), "own", "device", "", "");
}

TEST(HostList, ListsNamedAndAnsweredPeersOfTheOwnUser) {
    auto node = unstartedNode();
    node->probes.emplace();
    (*node->probes)["answered"] = {HostAnswer{"Office", "", false}, std::nullopt};
    (*node->probes)["spare"] = {HostAnswer{"Spare", "mac", true}, std::nullopt};
    (*node->probes)["offlineAnswered"] = {HostAnswer{"Gone", "mac", false}, std::nullopt};
    (*node->probes)["failed"] = {std::nullopt, std::nullopt};
    // Five of these eleven are listed. A host name with one of the prefixes is enough even offline
    // (`kavri`); otherwise an answer and being online are both needed, so `offlineAnswered` and
    // `failed` drop out. The prefix is matched by case (`case`), and a tag or another user rules
    // out even a well-named peer.
    auto status = statusOf({
        peer("named", "trelmox-mac-studio"),
        peer("kavri", "kavri-attic", 7, false),
        peer("bare", "trelmox-mac-"),
        peer("case", "Trelmox-mac-upper"),
        peer("answered", "office"),
        peer("spare", "kavri-spare"),
        peer("offlineAnswered", "gone", 7, false),
        peer("failed", "failed"),
        peer("never", "never"),
        peer("tagged", "trelmox-mac-tagged", 7, true, {"tag:x"}),
        peer("other", "trelmox-mac-other", 8),
    });
    std::map<std::string, nlohmann::json> hosts;
    for (const auto& host : hostList(*node, status)) hosts[host["id"]] = host;
    EXPECT_EQ(hosts.size(), 5u);
    EXPECT_EQ(hosts["named"], (nlohmann::json{{"id", "named"}, {"name", "studio"}, {"online", true}}));
    EXPECT_EQ(hosts["kavri"], (nlohmann::json{{"id", "kavri"}, {"name", "attic"}, {"online", false}}));
    // Cutting the prefix would leave an empty name, so the full host name stays.
    EXPECT_EQ(hosts["bare"]["name"], "trelmox-mac-");
    EXPECT_EQ(hosts["answered"], (nlohmann::json{{"id", "answered"}, {"name", "Office"}, {"online", true}}));
    // A named peer keeps its own name; the answer adds what it said.
    EXPECT_EQ(hosts["spare"],
              (nlohmann::json{{"hostOS", "mac"}, {"id", "spare"}, {"name", "spare"}, {"online", true}, {"standby", true}}));

    // Nothing is eligible while the own node is tagged or signed out.
    EXPECT_TRUE(hostList(*node, statusOf(status.peers, 7, {"tag:x"})).empty());
    EXPECT_TRUE(hostList(*node, statusOf(status.peers, 0)).empty());
    auto without = status;
    without.self.reset();
    EXPECT_TRUE(hostList(*node, without).empty());
    EXPECT_EQ(hostList(*node, statusOf({})).dump(), "[]");

    // By index: `named` and `answered` can be connected to, `failed` has neither an answer nor a
    // known prefix, and `tagged` is ruled out by its tag.
    EXPECT_TRUE(connectable(*node, status, status.peers[0]));
    EXPECT_TRUE(connectable(*node, status, status.peers[4]));
    EXPECT_FALSE(connectable(*node, status, status.peers[7]));
    EXPECT_FALSE(connectable(*node, status, status.peers[9]));
}

TEST(HostList, HelloDecodingTakesEitherOperatingSystemKey) {
    auto hello = decodeHello(R"({"product":"Trelmox","protocol":1,"name":"A","host-os":"mac","extra":[1]})");
    EXPECT_EQ(hello.hostOS, "mac");
    EXPECT_FALSE(hello.pairing);
    EXPECT_EQ(decodeHello(R"({"host_os":"mac","host-os":"other"})").hostOS, "mac");
    EXPECT_TRUE(decodeHello(R"({"pairing":{"id":"x"},"standby":true})").standby);
    // A missing member is tolerated but one of the wrong type is not: a textual protocol, an array
    // as pairing or a numeric standby throws like malformed JSON.
    for (const char* broken : {"[]", "{", R"({"protocol":"1"})", R"({"pairing":[]})", R"({"standby":1})", R"({"name":2})"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(decodeHello(broken), MeshError);
    }
}

// Probes that wait until the test lets them go, counting how many run at once.
struct HeldProbes {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int done = 0;
    bool open = false;

    HostHello operator()(const std::string& address) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        // Waiting gives up the mutex, which is what lets further probes in to be counted.
        changed.wait(lock, [&] { return open; });
        --running;
        ++done;
        if (address == "fail") throw MeshError("refused");
        HostHello hello;
        hello.product = "Trelmox";
        hello.protocol = 1;
        hello.standby = address == "standby";
        return hello;
    }
};

TEST(HostProbes, AtMostEightAtOnceAndEachAnswerSetsItsNextProbe) {
    auto node = unstartedNode();
    std::vector<MeshPeerStatus> peers;
    for (int index = 0; index < 20; ++index) peers.push_back(peer("p" + std::to_string(index), "h"));
    peers[0].addresses = {"fail"};
    peers[1].addresses = {"standby"};
    auto status = statusOf(peers);
    // HeldProbes has a mutex and cannot be copied; the probe function captures a shared pointer,
    // so its copies count in one place.
    auto held = std::make_shared<HeldProbes>();
    auto before = MeshClock::now();
    refreshHosts(node, status, before, [held](const std::string& address, MeshClock::time_point) { return (*held)(address); });
    {
        std::unique_lock lock(held->mutex);
        // Eight must be inside together for this to return, and with `open` still false none can
        // finish. A ninth would raise `most` and fail the check further down.
        held->changed.wait(lock, [&] { return held->running == 8; });
        EXPECT_EQ(held->done, 0);
    }
    // One round at a time: a second request starts nothing while this one runs.
    refreshHosts(node, status, before, [](const std::string&, MeshClock::time_point) -> HostHello { throw MeshError("second"); });
    {
        std::lock_guard lock(held->mutex);
        held->open = true;
    }
    held->changed.notify_all();
    auto finished = [&] {
        std::lock_guard lock(node->probeMu);
        return !node->probing;
    };
    while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(held->most, 8);
    EXPECT_EQ(held->done, 20);

    std::lock_guard lock(node->probeMu);
    auto next = [&](const std::string& id) { return *node->probes->at(id).nextProbe - before; };
    EXPECT_FALSE(node->probes->at("p0").answer);
    // Times count from `before`: a failure is due again after 15 seconds, a standby host after 5
    // and an answering host after 60. The five seconds above each leave room for the round itself.
    EXPECT_GE(next("p0"), std::chrono::seconds(15));
    EXPECT_LT(next("p0"), std::chrono::seconds(20));
    EXPECT_GE(next("p1"), std::chrono::seconds(5));
    EXPECT_LT(next("p1"), std::chrono::seconds(10));
    EXPECT_GE(next("p2"), std::chrono::seconds(60));
    EXPECT_LT(next("p2"), std::chrono::seconds(65));
    EXPECT_TRUE(node->probes->at("p2").answer);
}

TEST(HostProbes, OnlyDueOnlineEligiblePeersWithAnAddressAreProbed) {
    auto node = unstartedNode();
    auto now = MeshClock::now();
    // A time equal to `now` is due, and so is an entry without a time even though it holds an
    // answer; `later` is one second short.
    node->probes.emplace();
    (*node->probes)["later"] = {std::nullopt, now + std::chrono::seconds(1)};
    (*node->probes)["due"] = {std::nullopt, now};
    (*node->probes)["marked"] = {HostAnswer{}, std::nullopt};
    auto noAddress = peer("noAddress", "h");
    noAddress.addresses.clear();
    auto status = statusOf({peer("later", "h"), peer("due", "h"), peer("marked", "h"), peer("offline", "h", 7, false),
                            peer("tagged", "h", 7, true, {"tag:x"}), peer("other", "h", 8), noAddress, peer("new", "h")});
    std::set<std::string> probed;
    refreshHosts(node, status, now, [&](const std::string&, MeshClock::time_point) -> HostHello {
        throw MeshError("counted by peer below");
    });
    for (;;) {
        {
            std::lock_guard lock(node->probeMu);
            if (!node->probing) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(node->probeMu);
    // The probe function sees just an address, which the peers share, so who was probed is read
    // from the schedule: a failure moves the next time 15 seconds on, past the 10-second mark,
    // while `later` stays at one.
    for (const auto& [id, state] : *node->probes)
        if (state.nextProbe && *state.nextProbe > now + std::chrono::seconds(10)) probed.insert(id);
    EXPECT_EQ(probed, (std::set<std::string>{"due", "marked", "new"}));
}

TEST(NodeErrors, SignInErrorShowsUntilRunningOrAnAddressIsOffered) {
    auto node = unstartedNode();
    node->report("serve failed");
    // An empty report does not wipe the earlier one, which comes up again below.
    node->report("");
    {
        std::lock_guard lock(node->mu);
        node->authErr = "sign-in failed";
    }
    MeshStatus waiting;
    waiting.backendState = "NeedsLogin";
    EXPECT_EQ(node->statusError(waiting), "sign-in failed");
    waiting.authURL = "https://login/a/1";
    EXPECT_EQ(node->statusError(waiting), "serve failed");
    waiting.authURL.clear();
    EXPECT_EQ(node->statusError(waiting), "serve failed") << "cleared for good";
    node->report("later failure");
    MeshStatus running;
    running.backendState = "Running";
    EXPECT_EQ(node->statusError(running), "later failure");
}

}  // namespace
}  // namespace kavri::mesh
