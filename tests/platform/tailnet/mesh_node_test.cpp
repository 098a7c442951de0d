/*
 * Checks mesh nodes against the fixture's control plane, from listening and dialling to sign-in,
 * restart and failure. A node can listen and report its status before it has signed in. Sign-in
 * starts at the node's localClient and is settled by the plane, either through an address to
 * complete or with a key. The state then goes from NeedsLogin to Running, with NeedsMachineAuth in
 * between where approval is required, and tests follow it through status or watch.
 */
#include "tests/platform/tailnet/tailnet_fixture.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

namespace kavri {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::TailnetTest;

// lstat examines a link itself instead of its target. The mask drops the file type, so the result
// compares directly with values such as 0700.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(TailnetTest, NodesGetOwnLoopbackAddressesAndReallyListenAndDialBeforeSignIn) {
    auto first = meshNode("first");
    auto second = meshNode("second");
    auto a = nodeNamed("first").address;
    auto b = nodeNamed("second").address;
    EXPECT_NE(a, b);
    for (const auto& address : {a, b}) {
        EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
        EXPECT_NE(address.rfind("127.0.", 0), 0u) << address;
    }

    asio::io_context io;
    auto listener = first->listen(io.get_executor(), 45000);
    // The listener is bound to the node's own address, not to every interface.
    EXPECT_EQ(listener.local_endpoint().address().to_string(), a);
    auto dial = second->prepareDial(io.get_executor(), a, 45000);
    // A blocking connect before accept works on one thread, because the system completes it from
    // the listener's backlog.
    dial.socket.connect(dial.endpoint);
    auto accepted = listener.accept();
    // The connection comes from the dialling node's own address, which is what lets whoIs name it
    // below.
    EXPECT_EQ(accepted.remote_endpoint().address().to_string(), b);
    asio::write(dial.socket, asio::buffer(std::string("ping")));
    std::array<char, 4> received{};
    // Fills all 4 bytes or throws, so a short read can't pass.
    asio::read(accepted, asio::buffer(received));
    EXPECT_EQ(std::string(received.data(), 4), "ping");

    // Who-is knows the dialer, without a user profile before it signs in.
    auto who = first->localClient().whoIs(accepted.remote_endpoint().address().to_string() + ":1", soon());
    // The lookup used port 1, not the port the dialler connected from, and still has to find the
    // node by its address.
    ASSERT_TRUE(who.node);
    EXPECT_EQ(who.node->hostName, "second");
    EXPECT_FALSE(who.profile);
    // An address that belongs to no node is an error, not an empty answer.
    EXPECT_THROW(first->localClient().whoIs("127.0.0.1:5", soon()), MeshError);
    // Dialling is refused for an ordinary loopback address, as no node has it.
    EXPECT_THROW(second->prepareDial(io.get_executor(), "127.0.0.1", 49521), MeshError);
    first->close();
    second->close();
}

TEST_F(TailnetTest, SignInShowsPeersWithUsersTagsAndOnlineFlags) {
    auto host = meshNode("host");
    auto phone = meshNode("phone");
    auto tagged = meshNode("tagged");
    auto& client = host->localClient();
    auto fresh = client.status(soon());
    EXPECT_EQ(fresh.backendState, "NeedsLogin");
    EXPECT_EQ(fresh.authURL, "");
    EXPECT_TRUE(fresh.peers.empty());

    client.startLoginInteractive(soon());
    // The sign-in address was empty in the fresh status and is there only once a login has been
    // started.
    auto address = client.status(soon()).authURL;
    EXPECT_EQ(address.rfind(std::string("https://") + ControlPlane::loginHost + "/", 0), 0u) << address;
    // The plane refuses an address it didn't give out, and the attempt doesn't use up the real
    // one.
    EXPECT_THROW(plane->completeLogin("https://elsewhere.test/a/1", "me", false), MeshError);
    // With false as the last argument no approval is asked for, so the node goes straight to
    // Running.
    plane->completeLogin(address, "me", false);
    EXPECT_THROW(plane->completeLogin(address, "me", false), MeshError) << "a sign-in address serves once";
    auto running = client.status(soon());
    EXPECT_EQ(running.backendState, "Running");
    EXPECT_EQ(running.authURL, "");
    ASSERT_TRUE(running.self);
    EXPECT_NE(running.self->userID, 0);
    EXPECT_EQ(running.self->homeRelay, ControlPlane::homeRelay);

    signIn(*phone, "me");
    signInWithKey(*tagged, "someone-else", {"tag:server"});
    auto status = client.status(soon());
    // Three nodes are signed in, but a node isn't listed among its own peers.
    ASSERT_EQ(status.peers.size(), 2u);
    for (const auto& peer : status.peers) {
        SCOPED_TRACE(peer.hostName);
        EXPECT_TRUE(peer.online);
        ASSERT_EQ(peer.addresses.size(), 1u);
        EXPECT_EQ(peer.addresses[0], nodeNamed(peer.hostName).address);
        if (peer.hostName == "phone") {
            EXPECT_EQ(peer.userID, running.self->userID);
            EXPECT_TRUE(peer.tags.empty());
        } else {
            EXPECT_NE(peer.userID, running.self->userID);
            EXPECT_EQ(peer.tags, std::vector<std::string>{"tag:server"});
        }
    }
    phone->close();
    // The earlier status is a snapshot, so it is fetched again to see that the phone went offline.
    status = client.status(soon());
    for (const auto& peer : status.peers) {
        if (peer.hostName == "phone") {
            EXPECT_FALSE(peer.online);
        }
    }

    client.logout(soon());
    // Logging out asks for a new sign-in while the node itself stays open.
    EXPECT_EQ(client.status(soon()).backendState, "NeedsLogin");
    host->close();
    tagged->close();
}

TEST_F(TailnetTest, IdentityIsPrivateAndARestartComesBackSignedIn) {
    auto node = meshNode("mac");
    signIn(*node, "me");
    auto before = node->localClient().status(soon()).self;
    node->close();
    // Only the owner may enter the folder or read and write the key.
    EXPECT_EQ(modeOf(folder("mac")), 0700u);
    EXPECT_EQ(modeOf(folder("mac") / "node-identity.key"), 0600u);

    // The same name leads back to the same folder, so the stored identity is used again and no
    // sign-in follows here.
    auto again = meshNode("mac");
    auto after = again->localClient().status(soon());
    EXPECT_EQ(after.backendState, "Running");
    ASSERT_TRUE(after.self && before);
    EXPECT_EQ(after.self->id, before->id);
    EXPECT_EQ(after.self->addresses, before->addresses);
    again->close();
}

TEST_F(TailnetTest, StartIsOnceAndRepeatsItsError) {
    // A plain file stands where a folder would be needed, so the state folder below it can't be
    // made.
    auto blocker = folder("file");
    std::fclose(std::fopen(blocker.c_str(), "w"));
    auto node = makeMeshNode({blocker / "state", "mac", {}, {}, {}});
    // start reports failure as text, and the second call must return the same text. After that,
    // listen and status throw.
    auto error = node->start();
    EXPECT_NE(error, "");
    EXPECT_EQ(node->start(), error);
    asio::io_context io;
    EXPECT_THROW(node->listen(io.get_executor(), 45001), MeshError);
    EXPECT_THROW(node->localClient().status(soon()), MeshError);
}

TEST_F(TailnetTest, KeysCarryTheirUserTagsAndApprovalRule) {
    auto node = meshNode("mac");
    auto& client = node->localClient();
    auto watch = client.watch(soon());
    // A new watch begins with the current state, so this notice comes before anything has changed.
    EXPECT_EQ(watch->next(soon()).state, "NeedsLogin");

    // start takes the unknown key without throwing; the refusal comes later, as a notice with an
    // error message.
    client.start({client.prefs(), std::string(ControlPlane::authKeyPrefix) + "unknown-key"}, soon());
    client.startLoginInteractive(soon());
    auto notice = watch->next(soon());
    EXPECT_TRUE(notice.errorMessage);
    // The short deadline shows that nothing follows the error: next throws when no notice arrives
    // in time.
    EXPECT_THROW(watch->next(MeshClock::now() + std::chrono::milliseconds(50)), MeshError);

    // With true as the last argument the key requires approval, so the node stops at
    // NeedsMachineAuth until the plane approves it.
    auto key = plane->makeAuthKey("me", {}, true);
    EXPECT_EQ(key.rfind(ControlPlane::authKeyPrefix, 0), 0u);
    client.start({client.prefs(), key}, soon());
    client.startLoginInteractive(soon());
    EXPECT_EQ(watch->next(soon()).state, "NeedsMachineAuth");
    plane->approve("mac");
    EXPECT_EQ(watch->next(soon()).state, "Running");
    watch->close();
    // A closed watch throws, even with a fresh deadline.
    EXPECT_THROW(watch->next(soon()), MeshError);
    node->close();
}

// The command a person runs in place of a browser, against the folder of the run.
std::string run(const std::string& arguments) {
    // Error output is merged in, so refusals and usage text can be checked too. The arguments
    // reach the shell as they are, so callers quote what it might interpret.
    std::string command = std::string(KAVRI_TAILNET_SIGNIN) + " " + arguments + " 2>&1";
    // pclose runs when the pointer goes out of scope. If popen fails, the loop is skipped and the
    // result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    std::array<char, 256> chunk{};
    while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get())) output += chunk.data();
    return output;
}

TEST_F(TailnetTest, SignInCommandCompletesApprovesAndMakesKeys) {
    auto node = meshNode("mac");
    auto& client = node->localClient();
    client.startLoginInteractive(soon());
    auto address = client.status(soon()).authURL;
    // The command runs as a separate process, yet the open node sees the result in its next
    // status.
    EXPECT_EQ(run("--user me --require-approval '" + address + "'"), "signed in mac\n");
    EXPECT_EQ(client.status(soon()).backendState, "NeedsMachineAuth");
    EXPECT_EQ(run("--approve mac"), "approved mac\n");
    EXPECT_EQ(client.status(soon()).backendState, "Running");

    auto key = run("--make-key --user other --tag tag:ci");
    EXPECT_EQ(key.rfind(ControlPlane::authKeyPrefix, 0), 0u) << key;
    // This address was used up by the first command, so no sign-in is waiting for it.
    EXPECT_NE(run("'" + address + "'").find("no pending sign-in"), std::string::npos);
    EXPECT_NE(run("").find("usage"), std::string::npos);
    node->close();
}

}  // namespace
}  // namespace kavri
