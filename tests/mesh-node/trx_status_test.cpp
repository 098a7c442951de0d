/*
 * Drives the TRX calls through a whole session against a test control plane: a node is started,
 * signed in, and the JSON its calls return is compared, often as exact text. take() yields a reply
 * as text, status() as parsed JSON. The sign-in tests reuse one handle from step to step, so the
 * order of their calls is part of what they check. The last test decodes diagnostics text with no
 * node at all.
 */
#include "tests/mesh-node/trx_fixture.hpp"

#include "KavriMac/mesh/tailnet_diagnostics.hpp"
#include "core/kavri_error.hpp"

#include <sys/stat.h>

namespace kavri {
namespace {

using testing::MeshNodeTest;
using testing::eventually;
using testing::take;
using testing::takeJSON;

// Closing twice is harmless, and handles never issued answer like a closed one. Zero is among them
// because TRXStart returns it for a refused start, and a caller may pass it on.
TEST_F(MeshNodeTest, ClosedAndNeverIssuedHandlesAnswerTheClosedSession) {
    auto closed = start("trelmox-mac-a", "host");
    TRXClose(closed);
    TRXClose(closed);
    const std::string failure = R"({"error":"Network session closed"})";
    for (std::int64_t handle : {closed, std::int64_t{0}, std::int64_t{987654}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(take(TRXStatus(handle)), failure);
        EXPECT_EQ(take(TRXConnect(handle, "n1")), failure);
        EXPECT_EQ(take(TRXLogin(handle)), failure);
        EXPECT_EQ(take(TRXLoginWithKey(handle, "kvtnet-key-a-b")), failure);
        EXPECT_EQ(take(TRXLogout(handle)), failure);
        EXPECT_EQ(take(TRXLaunch(handle, nullptr)), failure);
        EXPECT_EQ(TRXPendingLaunches(handle), 0);
        // Diagnostics carries no error key: it answers an empty record that still has all five
        // top-level keys.
        EXPECT_EQ(take(TRXDiagnostics(handle)), R"({"uptime":0.0,"state":"","relay":"","peers":[],"log":[]})");
    }
    TRXFree(nullptr);
}

TEST_F(MeshNodeTest, FreshNodeNeedsLoginUntilTheSignInAtItsAddressCompletes) {
    auto handle = start("trelmox-mac-a", "host");
    EXPECT_EQ(take(TRXStatus(handle)), R"({"authURL":"","error":"","hosts":[],"state":"NeedsLogin"})");
    EXPECT_EQ(take(TRXLogin(handle)), R"({"ok":true})");
    auto address = status(handle)["authURL"].get<std::string>();
    EXPECT_EQ(address.rfind(std::string("https://") + ControlPlane::loginHost + "/", 0), 0u) << address;
    plane->completeLogin(address, "me", false);
    EXPECT_EQ(take(TRXStatus(handle)), R"({"authURL":"","error":"","hosts":[],"state":"Running"})");
    // Running already: no new sign-in address.
    EXPECT_EQ(take(TRXLogin(handle)), R"({"ok":true})");
    EXPECT_EQ(status(handle)["authURL"], "");
}

TEST_F(MeshNodeTest, StateFolderIsPrivateAndAnUnusableOneRefusesTheStart) {
    auto blocker = folder("file");
    // The parent of the state folder is a regular file here, so the folder cannot be made and the
    // start returns 0 instead of a handle. A null path is refused the same way.
    std::fclose(std::fopen(blocker.c_str(), "w"));
    EXPECT_EQ(TRXStart((blocker / "state").c_str(), "a", "host", "A", "{}"), 0);
    EXPECT_EQ(TRXStart(nullptr, "a", "host", "A", "{}"), 0);

    auto nested = folder("deep") / "er" / "state";
    auto handle = TRXStart(nested.c_str(), "trelmox-mac-a", "host", "A", "{}");
    ASSERT_NE(handle, 0);
    handles.push_back(handle);
    EXPECT_EQ(status(handle)["state"], "NeedsLogin");
    // Every level is checked, so a parent left open to others fails too. The mask 0777 drops the
    // file type bits from st_mode.
    for (const auto& path : {folder("deep"), folder("deep") / "er", nested}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    struct stat identity {};
    ASSERT_EQ(::stat((nested / "node-identity.key").c_str(), &identity), 0);
    EXPECT_EQ(identity.st_mode & 0777, 0600u);
}

// Each node covers one naming rule. trelmox-mac-studio loses its prefix and is listed as studio,
// not by its display name Studio; office has no prefix, so Office Mac has to come from a probe;
// trelmox-mac- would have nothing left and stays whole; kavri-attic is offline, so it becomes
// attic and has no hostOS. The stranger belongs to another account and must not appear.
TEST_F(MeshNodeTest, HostListNamesProductHostsAndProbesTheOthers) {
    auto device = start("ipad", "device");
    auto named = start("trelmox-mac-studio", "host", "Studio");
    auto unnamed = start("office", "host", "Office Mac");
    auto bare = start("trelmox-mac-", "host");
    auto stranger = start("trelmox-mac-theirs", "host");
    auto asleep = meshNode("kavri-attic");
    for (auto handle : {device, named, unnamed, bare}) signIn(handle, "me");
    signIn(stranger, "someone-else");
    testing::TailnetTest::signIn(*asleep, "me");
    asleep->close();

    // Probe results can arrive after sign-in, so both probed fields are awaited before the single
    // snapshot below.
    ASSERT_TRUE(eventually([&] { return listed(device, idOf("office"), "name", "Office Mac"); }));
    ASSERT_TRUE(eventually([&] { return listed(device, idOf("trelmox-mac-studio"), "hostOS", "mac"); }));
    std::map<std::string, nlohmann::json> hosts;
    auto current = status(device);
    for (const auto& host : current["hosts"]) hosts[host["id"]] = host;
    // Checked before the lookups below, because operator[] on the map inserts a null entry for a
    // missing id. The four are studio, office, the bare prefix and attic; the device does not list
    // itself.
    EXPECT_EQ(hosts.size(), 4u);
    EXPECT_EQ(hosts[idOf("trelmox-mac-studio")],
              (nlohmann::json{{"hostOS", "mac"}, {"id", idOf("trelmox-mac-studio")}, {"name", "studio"}, {"online", true}}));
    EXPECT_EQ(hosts[idOf("office")]["hostOS"], "mac");
    EXPECT_EQ(hosts[idOf("trelmox-mac-")]["name"], "trelmox-mac-");
    EXPECT_EQ(hosts[idOf("kavri-attic")],
              (nlohmann::json{{"id", idOf("kavri-attic")}, {"name", "attic"}, {"online", false}}));
    EXPECT_FALSE(hosts.contains(idOf("trelmox-mac-theirs")));

    // The diagnostics show the same peers, sorted, with their figures.
    auto text = take(TRXDiagnostics(device));
    auto diagnostics = TailnetDiagnostics::decode(text);
    EXPECT_EQ(text.rfind(R"({"uptime":)", 0), 0u);
    EXPECT_GT(diagnostics.uptime, 0);
    EXPECT_EQ(diagnostics.state, "Running");
    EXPECT_EQ(diagnostics.relay, ControlPlane::homeRelay);
    ASSERT_EQ(diagnostics.peers.size(), 4u);
    for (std::size_t index = 1; index < diagnostics.peers.size(); ++index)
        EXPECT_LT(diagnostics.peers[index - 1].id, diagnostics.peers[index].id);
    for (const auto& peer : diagnostics.peers) {
        SCOPED_TRACE(peer.id);
        if (peer.id == idOf("kavri-attic")) {
            EXPECT_FALSE(peer.online);
            EXPECT_EQ(peer.handshakeAge, -1);
            EXPECT_FALSE(peer.direct);
        } else {
            EXPECT_TRUE(peer.online);
            EXPECT_GE(peer.handshakeAge, 0) << "probed";
        }
    }
    // The log ring masks the node's own address.
    auto own = addressOf("ipad");
    // Keeps the first two octets. With a three-digit first octet the first dot is at index 3, so a
    // search from 4 finds the second dot and the cut falls just before it.
    auto masked = own.substr(0, own.find('.', 4)) + ".x.x";
    bool found = false;
    for (const auto& line : diagnostics.log) {
        EXPECT_EQ(line.find(own), std::string::npos) << line;
        found = found || line.find("tailnet address " + masked) != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(MeshNodeTest, KeySignInAnswersEachReason) {
    auto handle = start("trelmox-mac-a", "host");
    EXPECT_EQ(take(TRXLoginWithKey(handle, "not-a-key")), R"({"error":"format"})");
    EXPECT_EQ(take(TRXLoginWithKey(handle, "kvtnet-key-unknown-key")), R"({"error":"rejected"})");
    EXPECT_NE(status(handle)["authURL"], "") << "a fresh interactive sign-in follows";
    EXPECT_EQ(take(TRXLoginWithKey(handle, plane->makeAuthKey("me", {"tag:ci"}, false).c_str())), R"({"error":"tagged"})");
    EXPECT_EQ(status(handle)["state"], "NeedsLogin");
    // A key made with true as its last argument brings the node only as far as NeedsMachineAuth,
    // where it waits for approval.
    EXPECT_EQ(take(TRXLoginWithKey(handle, plane->makeAuthKey("me", {}, true).c_str())), R"({"error":"approval"})");
    EXPECT_EQ(status(handle)["state"], "NeedsMachineAuth");
    auto key = plane->makeAuthKey("me", {}, false);
    EXPECT_EQ(take(TRXLoginWithKey(handle, (" " + key + "\n").c_str())), R"({"ok":true})");
    EXPECT_EQ(status(handle)["state"], "Running");
    // A node that is already Running answers ok whatever the key: this one was never issued and
    // would be rejected otherwise.
    EXPECT_EQ(take(TRXLoginWithKey(handle, "kvtnet-key-unused-key")), R"({"ok":true})");
    auto log = TailnetDiagnostics::decode(take(TRXDiagnostics(handle))).log;
    EXPECT_FALSE(log.empty());
    // This runs after refused and accepted attempts alike, so neither the working key nor the
    // prefix shared by the keys may show up in a line.
    for (const auto& line : log) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find("kvtnet-key-"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// After a logout the sign-in address is there without a call to TRXLogin, unlike on a fresh node,
// whose authURL is empty until then.
TEST_F(MeshNodeTest, LogoutStartsAFreshSignIn) {
    auto handle = start("trelmox-mac-a", "host");
    signIn(handle, "me");
    EXPECT_EQ(take(TRXLogout(handle)), R"({"ok":true})");
    auto after = status(handle);
    EXPECT_EQ(after["state"], "NeedsLogin");
    EXPECT_NE(after["authURL"], "");
    EXPECT_EQ(after["error"], "");
}

TEST(TailnetDiagnostics, EveryKeyIsRequiredWithItsType) {
    const std::string peer = R"({"id":"n1","online":true,"relay":"lo","direct":false,"handshakeAge":-1.0,"rx":5,"tx":-2})";
    auto record = TailnetDiagnostics::decode(R"({"uptime":1.5,"state":"Running","relay":"lo","peers":[)" + peer +
                                             R"(],"log":["+0.1s engine: up"]})");
    EXPECT_EQ(record, (TailnetDiagnostics{1.5, "Running", "lo", {{"n1", true, "lo", false, -1, 5, -2}}, {"+0.1s engine: up"}}));
    // The faults in order: uptime missing, uptime a string, state null, peers an object, a number
    // in log, online a number, rx fractional, tx missing, and an array at the top. Each must throw
    // rather than be filled with a default.
    const char* broken[] = {
        R"({"state":"","relay":"","peers":[],"log":[]})",
        R"({"uptime":"1","state":"","relay":"","peers":[],"log":[]})",
        R"({"uptime":1,"state":null,"relay":"","peers":[],"log":[]})",
        R"({"uptime":1,"state":"","relay":"","peers":{},"log":[]})",
        R"({"uptime":1,"state":"","relay":"","peers":[],"log":[1]})",
        R"({"uptime":1,"state":"","relay":"","peers":[{"id":"n","online":1,"relay":"","direct":false,"handshakeAge":0,"rx":0,"tx":0}],"log":[]})",
        R"({"uptime":1,"state":"","relay":"","peers":[{"id":"n","online":true,"relay":"","direct":false,"handshakeAge":0,"rx":0.5,"tx":0}],"log":[]})",
        R"({"uptime":1,"state":"","relay":"","peers":[{"id":"n","online":true,"relay":"","direct":false,"handshakeAge":0,"rx":0}],"log":[]})",
        R"([])",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TailnetDiagnostics::decode(text), KavriError);
    }
}

}  // namespace
}  // namespace kavri
