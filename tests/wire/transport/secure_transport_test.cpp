/*
 * Checks the pre-shared-key TLS settings that SecureTransport builds: how a key becomes an
 * identity, which keys are refused, and which version, cipher suite and protocol name end up in
 * the parameters. sha256Prefix and hex recompute the identity apart from the code under test, and
 * keyWhosePrefixHasZero supplies keys for both identity forms. The last test joins the pieces: a
 * loopback listener uses the parameters, run launches the openssl command as its client, and the
 * reports of both ends are checked.
 */
#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"
#include "platform/network/network_listener.hpp"
#include "tests/platform/network/loopback.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kavri {
namespace {

std::vector<std::uint8_t> sha256Prefix(const std::vector<std::uint8_t>& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    return {digest, digest + 16};
}

// The first key, counting up from zero bytes, whose digest prefix has (or lacks) a zero byte.
std::vector<std::uint8_t> keyWhosePrefixHasZero(bool zero) {
    std::vector<std::uint8_t> key(32, 0);
    // About one prefix in sixteen holds a zero byte, so either search usually ends within some
    // tens of tries. Only the low 16 bits of counter reach the key, which gives 65536 distinct
    // keys before they repeat.
    for (std::uint32_t counter = 0;; ++counter) {
        key[0] = static_cast<std::uint8_t>(counter);
        key[1] = static_cast<std::uint8_t>(counter >> 8);
        auto prefix = sha256Prefix(key);
        if ((std::find(prefix.begin(), prefix.end(), 0) != prefix.end()) == zero) return key;
    }
}

std::string hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : data) {
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

TEST(SecureTransport, IdentityIsRawUnlessThePrefixHoldsAZeroByte) {
    auto raw = keyWhosePrefixHasZero(false);
    EXPECT_EQ(SecureTransport::preSharedKeyIdentity(raw), sha256Prefix(raw));

    // With a zero byte in the prefix the identity is its text form, 16 bytes written as 32
    // hexadecimal digits. A raw zero byte would cut the identity short wherever it is passed as a
    // C string, such as a command-line argument.
    auto zero = keyWhosePrefixHasZero(true);
    auto identity = SecureTransport::preSharedKeyIdentity(zero);
    ASSERT_EQ(identity.size(), 32U);
    EXPECT_EQ(std::string(identity.begin(), identity.end()), hex(sha256Prefix(zero)));
}

TEST(SecureTransport, ParametersOfTheLoopbackRoute) {
    for (std::size_t size : {0U, 31U, 33U}) {
        SCOPED_TRACE(size);
        try {
            SecureTransport::parameters(std::vector<std::uint8_t>(size, 1));
            ADD_FAILURE() << "accepted";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "pairing key must be 32 random bytes");
        }
    }
    std::vector<std::uint8_t> key(32, 7);
    auto parameters = SecureTransport::parameters(key);
    ASSERT_EQ(parameters.tls.preSharedKeys.size(), 1U);
    EXPECT_EQ(parameters.tls.preSharedKeys[0].key, key);
    EXPECT_EQ(parameters.tls.preSharedKeys[0].identity, SecureTransport::preSharedKeyIdentity(key));
    // Equal minimum and maximum leave a single version, 0x0303, which is TLS 1.2 on the wire; the
    // handshake test therefore calls s_client with -tls1_2.
    EXPECT_EQ(parameters.tls.minimumVersion, 0x0303);
    EXPECT_EQ(parameters.tls.maximumVersion, 0x0303);
    EXPECT_EQ(parameters.tls.cipherSuites, (std::vector<std::uint16_t>{0x00A8}));
    EXPECT_EQ(parameters.tls.applicationProtocols, (std::vector<std::string>{"trelmox/1"}));
    EXPECT_TRUE(parameters.tcp.noDelay);
    EXPECT_TRUE(parameters.allowLocalEndpointReuse);
    EXPECT_FALSE(parameters.includePeerToPeer);
}

TEST(SecureTransport, SharedSetUpTakesTheSuiteAndUpToEightKeys) {
    std::vector<std::vector<std::uint8_t>> keys;
    for (std::uint8_t index = 0; index < 8; ++index) keys.push_back(std::vector<std::uint8_t>(32, index));
    auto parameters = SecureTransport::pskParameters(keys, SecureTransport::directCipherSuite, true);
    ASSERT_EQ(parameters.tls.preSharedKeys.size(), 8U);
    EXPECT_EQ(parameters.tls.preSharedKeys[3].identity, SecureTransport::preSharedKeyIdentity(keys[3]));
    EXPECT_EQ(parameters.tls.cipherSuites, (std::vector<std::uint16_t>{0xCCAC}));
    EXPECT_TRUE(parameters.includePeerToPeer);
    // Passing no keys is accepted and gives an empty list; only the upper count is bounded.
    EXPECT_TRUE(SecureTransport::pskParameters({}, 0xCCAC, true).tls.preSharedKeys.empty());

    struct Row {
        const char* name;
        std::vector<std::vector<std::uint8_t>> keys;
        const char* error;
    };
    auto nine = keys;
    nine.push_back(std::vector<std::uint8_t>(32, 9));
    // The ninth key is distinct and 32 bytes long, so only the count can be at fault. "empty" is a
    // list holding one key of zero bytes, unlike the empty list above. "twice" repeats a key with
    // another in between, so comparing neighbours alone would miss it.
    const Row rows[] = {
        {"nine keys", nine, "too many pre-shared keys"},
        {"31 bytes", {keys[0], std::vector<std::uint8_t>(31, 1)}, "pre-shared key must be 32 bytes"},
        {"33 bytes", {std::vector<std::uint8_t>(33, 1)}, "pre-shared key must be 32 bytes"},
        {"empty", {{}}, "pre-shared key must be 32 bytes"},
        {"twice", {keys[0], keys[1], keys[0]}, "duplicate pre-shared key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            SecureTransport::pskParameters(row.keys, 0xCCAC, true);
            ADD_FAILURE() << "accepted";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), row.error);
        }
    }

    // True needs both the suite 0xCCAC and a negotiated protocol name; another suite, a missing
    // name or missing metadata each give false.
    EXPECT_TRUE(SecureTransport::negotiatedDirectSuite(TlsMetadata{"trelmox/1", 0xCCAC, 0x0303}));
    EXPECT_FALSE(SecureTransport::negotiatedDirectSuite(TlsMetadata{"trelmox/1", 0x00A8, 0x0303}));
    EXPECT_FALSE(SecureTransport::negotiatedDirectSuite(TlsMetadata{std::nullopt, 0xCCAC, 0x0303}));
    EXPECT_FALSE(SecureTransport::negotiatedDirectSuite(std::nullopt));
}

TEST(SecureTransport, RandomKeysAreThirtyTwoFreshBytes) {
    auto first = SecureTransport::randomKey();
    auto second = SecureTransport::randomKey();
    EXPECT_EQ(first.size(), 32U);
    EXPECT_NE(first, second);
}

// Runs a program with raw argument bytes (an identity may be any bytes but 0x00), stdin from
// /dev/null, and returns its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
    int output[2];
    if (::pipe(output) != 0) return {-1, {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<char*> argv;
    // The pointers refer into arguments, which must stay alive until the spawn returns. A string
    // ends at its first zero byte, and the null entry after the loop ends the list.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // The parent has closed its own write end by now; while that stayed open, read would never
    // report end of file.
    std::string text;
    std::array<char, 4096> buffer{};
    // The pipe is drained before waitpid, because a child with more output than the pipe holds
    // would block in write while the parent waited for it to exit.
    for (ssize_t count; (count = ::read(output[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), count);
    ::close(output[0]);
    if (spawned != 0) return {-1, text};
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and reports -1, as a failed pipe or spawn does.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// An independent TLS client completes the handshake against the loopback listener's parameters.
TEST(SecureTransport, IndependentClientCompletesTheHandshake) {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl command not installed";
    for (bool zero : {false, true}) {
        SCOPED_TRACE(zero ? "hexadecimal identity" : "raw identity");
        auto key = keyWhosePrefixHasZero(zero);
        auto identity = SecureTransport::preSharedKeyIdentity(key);
        testing::Loopback loop;
        auto parameters = SecureTransport::parameters(key);
        // Port 0 lets the system pick a free port; the real number is read from the listener once
        // it is ready.
        parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
        auto listener = NetworkListener::make(parameters, 0, loop.io);
        std::optional<ListenerState> listenerState;
        std::shared_ptr<NetworkConnection> accepted;
        std::vector<ConnectionState> states;
        listener->setStateHandler([&](const ListenerState& state) { listenerState = state; });
        listener->setNewConnectionHandler([&](std::shared_ptr<NetworkConnection> connection) {
            accepted = connection;
            connection->setStateHandler([&](const ConnectionState& state) { states.push_back(state); });
            connection->start(loop.queue);
        });
        listener->start(loop.queue);
        ASSERT_TRUE(loop.runUntil([&] { return listenerState.has_value(); }));
        ASSERT_EQ(listenerState->kind, ListenerState::Kind::ready);
        auto port = std::to_string(*listener->port());

        // The client blocks in run, so it gets its own thread while this one keeps the loop
        // turning for the listener's side of the handshake. With stdin at /dev/null, s_client
        // meets end of input after connecting and exits by itself.
        auto client = std::async(std::launch::async, [&] {
            return run({"openssl", "s_client", "-tls1_2", "-psk", hex(key), "-psk_identity",
                        std::string(identity.begin(), identity.end()), "-cipher", "PSK-AES128-GCM-SHA256", "-alpn",
                        "trelmox/1", "-connect", "127.0.0.1:" + port});
        });
        ASSERT_TRUE(loop.runUntil([&] {
            return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        auto [status, output] = client.get();
        loop.settle();
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("Cipher is PSK-AES128-GCM-SHA256"), std::string::npos) << output;
        EXPECT_NE(output.find("ALPN protocol: trelmox/1"), std::string::npos) << output;
        ASSERT_TRUE(accepted);
        // The client has already exited, so other states may have followed ready; the whole
        // history is searched, not just the last entry.
        bool ready = std::any_of(states.begin(), states.end(),
                                 [](const auto& state) { return state.kind == ConnectionState::Kind::ready; });
        EXPECT_TRUE(ready);
        // The handlers hold references to listenerState, accepted and states, so both objects are
        // cancelled and the loop settled before these go out of scope.
        accepted->cancel();
        listener->cancel();
        loop.settle();
    }
}

}  // namespace
}  // namespace kavri
