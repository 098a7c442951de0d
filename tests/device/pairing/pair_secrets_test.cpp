/*
 * Checks the cryptographic values behind pairing without any messages: X25519 public keys, the
 * secrets both sides derive, the MACs that confirm them, the six-digit code and the commitment.
 * Most tests start from one fixed set of inputs and derive from the device's or the host's side.
 * The two must agree for the same inputs and change together when an input changes.
 */
#include "KavriMac/device/pairing/pair_secrets.hpp"

#include "KavriMac/device/pairing/pair_labels.hpp"
#include "pairing_fixture.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kavri {
namespace {

using testing::filled;

// Turns each pair of digits into one byte, so 7707 gives 0x77 and 0x07. An odd last digit is
// dropped.
Bytes hex(std::string_view text) {
    Bytes bytes;
    for (std::size_t index = 0; index + 1 < text.size(); index += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(index, 2)), nullptr, 16)));
    return bytes;
}

// Public keys are computed from the private ones at each call, so a test that changes a private
// key changes both sides consistently.
struct Inputs {
    Bytes clientPrivate = filled(32, 0x10);
    Bytes hostPrivate = filled(32, 0x40);
    Uuid clientID = testing::deviceID;
    Uuid hostID = testing::hostID;
    Bytes clientNonce = filled(16, 0x70);
    Bytes hostNonce = filled(16, 0x90);

    // The first two arguments are this side's private key and the other side's public key. The
    // rest describe the exchange with the client's value before the host's, and both sides must
    // pass them in that same order to agree.
    PairSecrets device() const {
        return PairSecrets::derive(clientPrivate, PairSecrets::publicKey(hostPrivate), clientID, hostID,
                                   PairSecrets::publicKey(clientPrivate), PairSecrets::publicKey(hostPrivate),
                                   clientNonce, hostNonce);
    }
    PairSecrets host() const {
        return PairSecrets::derive(hostPrivate, PairSecrets::publicKey(clientPrivate), clientID, hostID,
                                   PairSecrets::publicKey(clientPrivate), PairSecrets::publicKey(hostPrivate),
                                   clientNonce, hostNonce);
    }
};

TEST(PairSecrets, PublicKeyIsX25519) {
    // The first key pair of RFC 7748, section 6.1.
    EXPECT_EQ(PairSecrets::publicKey(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb")),
              hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    // A key of the wrong length throws and is not padded or cut.
    EXPECT_THROW(PairSecrets::publicKey(filled(31, 1)), KavriError);
}

TEST(PairSecrets, BothSidesDeriveTheSameSecrets) {
    Inputs inputs;
    auto device = inputs.device();
    EXPECT_EQ(device, inputs.host());
    // Deriving again gives the same result, so nothing random enters the secrets.
    EXPECT_EQ(device, inputs.device());
    EXPECT_EQ(device.transcript.size(), 32u);
    EXPECT_EQ(device.key.size(), 32u);
    EXPECT_EQ(device.confirm.size(), 32u);
    ASSERT_EQ(device.code.size(), 6u);
    for (char digit : device.code) EXPECT_TRUE(digit >= '0' && digit <= '9');
    EXPECT_NE(device.key, device.confirm);
}

TEST(PairSecrets, EveryTranscriptPartChangesTheSecrets) {
    const auto base = Inputs().device();
    auto other = *parseUuid("00000000-0000-4000-8000-000000000001");
    // Each change touches one part, down to a single bit in the nonces. Swapping the ids keeps the
    // same two values, which shows that their order counts as well.
    std::array<std::function<void(Inputs&)>, 7> changes{
        [](Inputs& in) { in.clientPrivate = filled(32, 0x11); },
        [](Inputs& in) { in.hostPrivate = filled(32, 0x41); },
        [&](Inputs& in) { in.clientID = other; },
        [&](Inputs& in) { in.hostID = other; },
        [](Inputs& in) { in.clientNonce[15] ^= 1; },
        [](Inputs& in) { in.hostNonce[0] ^= 1; },
        [](Inputs& in) { std::swap(in.clientID, in.hostID); },
    };
    for (std::size_t index = 0; index < changes.size(); ++index) {
        SCOPED_TRACE(index);
        Inputs inputs;
        changes[index](inputs);
        auto changed = inputs.device();
        EXPECT_EQ(changed, inputs.host());
        // The code is not compared: it has only a million values, so different transcripts can
        // share one.
        EXPECT_NE(changed.transcript, base.transcript);
        EXPECT_NE(changed.key, base.key);
        EXPECT_NE(changed.confirm, base.confirm);
    }
}

TEST(PairSecrets, UnusablePeerKeysFail) {
    Inputs inputs;
    auto own = PairSecrets::publicKey(inputs.clientPrivate);
    // Low-order points make the shared secret all zero.
    for (const auto& peer : {Bytes(32, 0), hex("0100000000000000000000000000000000000000000000000000000000000000"),
                             filled(31, 3)}) {
        SCOPED_TRACE(peer.size());
        try {
            // The zero bytes stand in the host key's place in the transcript for each row; the
            // peer argument is what varies and fails.
            PairSecrets::derive(inputs.clientPrivate, peer, inputs.clientID, inputs.hostID, own, Bytes(32, 0),
                                inputs.clientNonce, inputs.hostNonce);
            // Reached only when derive() returns, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << "derived";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Invalid pairing key agreement");
        }
    }
}

TEST(PairSecrets, MacsAreBoundToTheirRole) {
    auto secrets = Inputs().device();
    auto host = secrets.mac(PairLabels::host);
    auto client = secrets.mac(PairLabels::client);
    EXPECT_EQ(host.size(), 32u);
    EXPECT_NE(host, client);
    EXPECT_TRUE(secrets.verify(host, PairLabels::host));
    EXPECT_TRUE(secrets.verify(client, PairLabels::client));
    // A MAC holds only under the label it was made with, so one side's proof cannot serve as the
    // other's.
    EXPECT_FALSE(secrets.verify(client, PairLabels::host));
    EXPECT_FALSE(secrets.verify(host, PairLabels::client));
    // The first 32 bytes are still right, so this fails only if the length is compared too.
    Bytes longer = host;
    longer.push_back(0);
    EXPECT_FALSE(secrets.verify(longer, PairLabels::host));
    EXPECT_FALSE(secrets.verify(Bytes(host.begin(), host.end() - 1), PairLabels::host));
    auto flipped = host;
    // One bit in the last byte is enough, so the comparison has to run to the end.
    flipped[31] ^= 0x80;
    EXPECT_FALSE(secrets.verify(flipped, PairLabels::host));
}

TEST(PairSecrets, CodeDigitsAndComparisons) {
    EXPECT_EQ(PairSecrets::sixDigits(7), "000007");
    // The code is the number modulo 1000000, padded with zeros: 4294967295 leaves 967295, 7
    // becomes 000007 and 1000000 becomes 000000.
    EXPECT_EQ(PairSecrets::sixDigits(0xFFFFFFFFu), "967295");
    EXPECT_EQ(PairSecrets::sixDigits(1000000), "000000");
    EXPECT_EQ(PairSecrets::sixDigits(999999), "999999");

    Bytes abc{1, 2, 3};
    EXPECT_TRUE(PairSecrets::constantTimeEqual({}, {}));
    EXPECT_TRUE(PairSecrets::constantTimeEqual(abc, Bytes{1, 2, 3}));
    // Unequal lengths are tried both ways round, so neither argument may be read past its end or
    // matched as a prefix.
    EXPECT_FALSE(PairSecrets::constantTimeEqual(abc, Bytes{1, 2}));
    EXPECT_FALSE(PairSecrets::constantTimeEqual(Bytes{1, 2}, abc));
    EXPECT_FALSE(PairSecrets::constantTimeEqual(abc, Bytes{1, 2, 4}));
    EXPECT_FALSE(PairSecrets::constantTimeEqual(abc, Bytes{0, 2, 3}));
}

TEST(PairSecrets, CommitmentHashesKeyThenNonce) {
    auto key = filled(32, 1);
    auto nonce = filled(16, 2);
    auto commitment = PairSecrets::commitment(key, nonce);
    EXPECT_EQ(commitment.size(), 32u);
    Bytes joined = key;
    joined.insert(joined.end(), nonce.begin(), nonce.end());
    // SHA-256 of 48 bytes split differently is the same hash; of the nonce first it is not.
    EXPECT_EQ(PairSecrets::commitment(Bytes(joined.begin(), joined.begin() + 40), Bytes(joined.begin() + 40, joined.end())),
              commitment);
    // Reversing the arguments changes the hash, so both sides must pass the key first.
    EXPECT_NE(PairSecrets::commitment(nonce, key), commitment);
}

}  // namespace
}  // namespace kavri
