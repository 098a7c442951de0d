/*
 * Checks the two layers that tie a direct connection to a pairing: TLS parameters built from the
 * paired keys, and a proof token that authenticates the client and host ids with one key. The
 * proof tests go from the message bytes to the token made from them and then to verification
 * inside a semicolon-separated feature list. The last test covers the separate token that carries
 * the host id in the same kind of list.
 */
#include "KavriMac/direct/direct_crypto.hpp"
#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/direct/direct_tls.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Uuid clientID = *parseUuid("11111111-2222-4333-8444-555555555555");
const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const Uuid otherID = *parseUuid("99999999-2222-4333-8444-555555555555");

Bytes key(std::uint8_t fill) { return Bytes(32, fill); }

// Returns the message of the KavriError that the call throws, or an empty string if it returns
// normally. Other exception types pass through and fail the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

TEST(DirectTLS, ParametersCarryEveryKeyAndTheDirectSuite) {
    std::vector<Bytes> keys;
    // Distinct fill bytes matter here, since a list with equal keys is refused. Eight is also the
    // largest count accepted.
    for (std::uint8_t fill = 1; fill <= 8; ++fill) keys.push_back(key(fill));
    auto parameters = DirectTLS::parameters(keys);
    ASSERT_EQ(parameters.tls.preSharedKeys.size(), 8u);
    for (std::size_t index = 0; index < keys.size(); ++index) {
        EXPECT_EQ(parameters.tls.preSharedKeys[index].key, keys[index]);
        // The identity is derived from the key itself, so each entry must pair a key with its own
        // identity, in the order given.
        EXPECT_EQ(parameters.tls.preSharedKeys[index].identity, SecureTransport::preSharedKeyIdentity(keys[index]));
    }
    EXPECT_EQ(parameters.tls.cipherSuites, std::vector<std::uint16_t>{0xCCAC});
    // Equal minimum and maximum pin the connection to a single protocol version.
    EXPECT_EQ(parameters.tls.minimumVersion, 0x0303);
    EXPECT_EQ(parameters.tls.maximumVersion, 0x0303);
    EXPECT_EQ(parameters.tls.applicationProtocols, std::vector<std::string>{"trelmox/1"});
    EXPECT_TRUE(parameters.tcp.noDelay);
    EXPECT_TRUE(parameters.allowLocalEndpointReuse);
    EXPECT_TRUE(parameters.includePeerToPeer);
    // An empty list is valid and gives parameters without keys, unlike a list holding a malformed
    // key.
    EXPECT_TRUE(DirectTLS::parameters({}).tls.preSharedKeys.empty());
}

TEST(DirectTLS, BadKeyListsRefused) {
    std::vector<Bytes> nine;
    for (std::uint8_t fill = 1; fill <= 9; ++fill) nine.push_back(key(fill));
    // One bad key refuses the whole list, even beside a good one. The equal keys are first and
    // third, so comparing neighbours alone would not find them.
    for (const auto& [label, keys] : std::vector<std::pair<const char*, std::vector<Bytes>>>{
             {"nine keys", nine},
             {"31 bytes", {key(1), Bytes(31, 2)}},
             {"33 bytes", {Bytes(33, 2)}},
             {"equal keys", {key(1), key(2), key(1)}}}) {
        SCOPED_TRACE(label);
        // The init-capture gives the lambda its own name for the structured binding, which C++17
        // does not allow to be captured directly.
        EXPECT_EQ(failure([&keys = keys] { DirectTLS::parameters(keys); }), "Invalid direct keys");
    }
}

TEST(DirectTLS, AcceptsOnlyTheDirectProtocolAndSuite) {
    EXPECT_TRUE(DirectTLS::accepts(TlsMetadata{"trelmox/1", 0xCCAC, 0x0303}));
    EXPECT_FALSE(DirectTLS::accepts(TlsMetadata{"trelmox/1", 0x00A8, 0x0303}));
    EXPECT_FALSE(DirectTLS::accepts(TlsMetadata{"other/1", 0xCCAC, 0x0303}));
    // Both a connection without a negotiated protocol and one without any TLS metadata are
    // refused.
    EXPECT_FALSE(DirectTLS::accepts(TlsMetadata{std::nullopt, 0xCCAC, 0x0303}));
    EXPECT_FALSE(DirectTLS::accepts(std::nullopt));
}

TEST(DirectProof, MessageLayout) {
    auto message = DirectProof::message(clientID, hostID);
    ASSERT_EQ(message.size(), DirectProof::messageBytes);
    // The client id fills bytes 19 to 34 and the host id the 16 bytes from 35, so the message is
    // 51 bytes long. Swapping the ids would change the code computed over it.
    EXPECT_EQ(Bytes(message.begin() + 19, message.begin() + 35), Bytes(clientID.begin(), clientID.end()));
    EXPECT_EQ(Bytes(message.begin() + 35, message.end()), Bytes(hostID.begin(), hostID.end()));
    EXPECT_EQ(message[19], 0x11);
    EXPECT_EQ(message[35], 0x6f);
}

TEST(DirectProof, FeatureIsTheCodeInBase64) {
    auto feature = DirectProof::feature(key(7), clientID, hostID);
    // The prefix has 16 characters, and the 32-byte HMAC becomes 44 in Base64: eleven groups of
    // four, the last one padded.
    ASSERT_EQ(feature.size(), 16u + 44u);
    EXPECT_EQ(feature.substr(0, 16), "direct-proof-v1=");
    EXPECT_EQ(Base64::decode(feature.substr(16)), DirectCrypto::hmacSha256(key(7), DirectProof::message(clientID, hostID), DirectCrypto::directFailure));
    EXPECT_EQ(failure([] { DirectProof::feature(Bytes(31, 7), clientID, hostID); }), "Invalid direct key");
}

TEST(DirectProof, VerifyTable) {
    const std::string good = DirectProof::feature(key(7), clientID, hostID);
    auto codeText = good.substr(16);
    auto shortCode = Base64::encode(Bytes(31, 1));
    // The last character before the padding carries two unused bits: set the lower one.
    auto strayBit = [](std::string text) {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        auto& last = text[text.size() - 2];
        // The 43 characters before the padding hold 258 bits for 256 bits of code, so the last
        // index is a multiple of four. Adding one therefore sets the lower unused bit and stays
        // inside the alphabet.
        last = alphabet[alphabet.find(last) + 1];
        return text;
    };
    ASSERT_FALSE(Base64::decode(strayBit(codeText))) << "not the canonical text";
    struct Row {
        const char* label;
        std::string features;
        Bytes key;
        bool verified;
    };
    // The token must occur exactly once, so even two correct copies fail. The 31-byte code also
    // encodes to 44 characters, so text length alone cannot tell it from a full one. Verification
    // accepts a stray unused bit that Base64::decode refuses, but the row with another key shows
    // that the code bits still have to match.
    for (const auto& row : std::vector<Row>{
             {"alone", good, key(7), true},
             {"among others and empty pieces", "device-id=x;;" + good + ";;clipboard-v1;", key(7), true},
             {"another host", DirectProof::feature(key(7), clientID, otherID), key(7), false},
             {"another device", DirectProof::feature(key(7), otherID, hostID), key(7), false},
             {"another key", DirectProof::feature(key(8), clientID, hostID), key(7), false},
             {"twice", good + ";" + good, key(7), false},
             {"missing", "clipboard-v1", key(7), false},
             {"empty value", "direct-proof-v1=", key(7), false},
             {"line break", "direct-proof-v1=" + codeText.substr(0, 20) + "\n" + codeText.substr(20), key(7), false},
             {"31 bytes", "direct-proof-v1=" + shortCode, key(7), false},
             {"unused bit set", strayBit(good), key(7), true},
             {"unused bit set, another key", strayBit(DirectProof::feature(key(8), clientID, hostID)), key(7), false},
             {"key of 31 bytes", good, Bytes(31, 7), false},
             {"key of 33 bytes", good, Bytes(33, 7), false},
             {"prefix without =", "direct-proof-v1x=" + codeText, key(7), false}}) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(DirectProof::verify(row.features, clientID, hostID, row.key), row.verified);
    }
}

TEST(DirectProof, HostIdentityToken) {
    EXPECT_EQ(DirectProof::hostIDFeature(hostID), "host-id-v1=6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(DirectProof::hostID("a;host-id-v1=6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b;b"), hostID);
    // Upper-case hex is read as the same id, although hostIDFeature writes lower case.
    EXPECT_EQ(DirectProof::hostID("host-id-v1=6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"), hostID);
    // A repeated token gives no id, even when both copies agree.
    EXPECT_EQ(DirectProof::hostID("host-id-v1=6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b;host-id-v1=6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"),
              std::nullopt);
    EXPECT_EQ(DirectProof::hostID("host-id-v1=nope"), std::nullopt);
    EXPECT_EQ(DirectProof::hostID("clipboard-v1"), std::nullopt);
}

}  // namespace
}  // namespace kavri
