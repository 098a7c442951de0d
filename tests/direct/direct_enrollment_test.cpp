/*
 * Tests the key agreement between a device and a host, and the texts that carry it. The client
 * writes a request; the host parses it and returns a reply text together with its key; the client
 * checks the confirmation in the parsed reply before it gets the same key. Ids, public keys and
 * nonces of both sides enter a transcript, so a change in one must end in an error or another key.
 * Fixed seeds make both sides repeatable, and the tables compare exact error messages.
 */
#include "KavriMac/direct/direct_enrollment.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Uuid clientID = *parseUuid("11111111-2222-4333-8444-555555555555");
const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

Bytes filled(std::size_t size, std::uint8_t fill) { return Bytes(size, fill); }

// The seed fills the private key and seed + 1 the nonce: by default 1s and 2s here, 9s and 10s for
// the host. Expected texts below rely on these values.
DirectEnrollment device(const Uuid& client = clientID, const Uuid& host = hostID, std::uint8_t seed = 1) {
    return DirectEnrollment(DirectEnrollment::Role::client, client, host, filled(32, seed), filled(16, seed + 1));
}
DirectEnrollment host(const Uuid& client = clientID, const Uuid& host = hostID, std::uint8_t seed = 9) {
    return DirectEnrollment(DirectEnrollment::Role::host, client, host, filled(32, seed), filled(16, seed + 1));
}

// Gives the message of a KavriError, or an empty string when the call succeeds, which is how the
// tables mark accepted input. Another exception type passes through and fails the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

std::string b64(const Bytes& bytes) { return Base64::encode(bytes); }
std::string b64(std::string_view text) { return Base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }

TEST(DirectEnrollment, BothSidesDeriveTheSameKey) {
    auto client = device();
    auto request = DirectEnrollment::parseRequest(client.request("My iPad", "iPad"));
    EXPECT_EQ(request.name, "My iPad");
    EXPECT_EQ(request.kind, "iPad");
    // The public message is the 32-byte public key followed by the 16-byte nonce, joined again
    // from two separate text fields.
    EXPECT_EQ(request.publicMessage, client.publicMessage());
    auto server = host();
    auto [replyText, hostKey] = server.reply(request, "Studio", "mac");
    auto reply = DirectEnrollment::parseReply(replyText);
    EXPECT_EQ(reply.name, "Studio");
    EXPECT_EQ(reply.os, "mac");
    EXPECT_EQ(reply.publicMessage, server.publicMessage());
    EXPECT_EQ(hostKey.size(), 32u);
    EXPECT_EQ(client.key(reply), hostKey);
}

TEST(DirectEnrollment, TextsInTheWrittenOrder) {
    auto client = device();
    auto pub = Bytes(client.publicMessage().begin(), client.publicMessage().begin() + 32);
    // Writing uses one fixed order, though parsing accepts others. The name goes out in Base64,
    // which has no semicolon, so a name like "A;B" cannot break the fields apart.
    EXPECT_EQ(client.request("Pad", "iPhone"),
              "pub=" + b64(pub) + ";nonce=" + b64(filled(16, 2)) + ";kind=iPhone;name=" + b64(std::string_view("Pad")));
    auto request = DirectEnrollment::parseRequest(client.request("Pad", "iPhone"));
    auto server = host();
    auto text = server.reply(request, "Studio", "linux").first;
    EXPECT_TRUE(text.starts_with("pub=" + b64(Bytes(server.publicMessage().begin(), server.publicMessage().begin() + 32)) +
                                 ";nonce=" + b64(filled(16, 10)) + ";os=linux;name=" + b64(std::string_view("Studio")) + ";mac="));
    // The mac closes the text: 5 characters for ";mac=" and 44 for the Base64 of 32 bytes, 11
    // groups of 4.
    EXPECT_EQ(text.size(), text.find(";mac=") + 5 + 44);
}

TEST(DirectEnrollment, TranscriptLayout) {
    auto bytes = DirectEnrollment::transcript(clientID, hostID, filled(32, 0xA1), filled(32, 0xB2), filled(16, 0xC3),
                                              filled(16, 0xD4));
    ASSERT_EQ(bytes.size(), DirectEnrollment::transcriptBytes);
    // Offsets follow from the sizes: 14 leading bytes, two ids of 16, two public keys of 32 and
    // two nonces of 16 make 142, so the last index is 141. Distinct fills reveal swapped blocks.
    EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.begin() + 30), Bytes(clientID.begin(), clientID.end()));
    EXPECT_EQ(Bytes(bytes.begin() + 30, bytes.begin() + 46), Bytes(hostID.begin(), hostID.end()));
    EXPECT_EQ(bytes[46], 0xA1);
    EXPECT_EQ(bytes[77], 0xA1);
    EXPECT_EQ(bytes[78], 0xB2);
    EXPECT_EQ(bytes[109], 0xB2);
    EXPECT_EQ(bytes[110], 0xC3);
    EXPECT_EQ(bytes[126], 0xD4);
    EXPECT_EQ(bytes[141], 0xD4);
}

TEST(DirectEnrollment, ConstructorAndRoleRefusals) {
    using Role = DirectEnrollment::Role;
    // Calls are bound to a role: request and key belong to the client, reply to the host. Empty
    // input to key on the host still reports the role, so that is checked before the message size.
    // Private key, nonce and public message need exactly 32, 16 and 48 bytes.
    for (const auto& [label, call, text] : std::vector<std::tuple<const char*, std::function<void()>, const char*>>{
             {"equal ids", [] { DirectEnrollment(Role::client, hostID, hostID, filled(32, 1), filled(16, 1)); }, "Invalid enrollment input"},
             {"31-byte key", [] { DirectEnrollment(Role::client, clientID, hostID, filled(31, 1), filled(16, 1)); }, "Invalid enrollment input"},
             {"15-byte nonce", [] { DirectEnrollment(Role::client, clientID, hostID, filled(32, 1), filled(15, 1)); }, "Invalid enrollment input"},
             {"17-byte nonce", [] { DirectEnrollment(Role::host, clientID, hostID, filled(32, 1), filled(17, 1)); }, "Invalid enrollment input"},
             {"request by the host", [] { host().request("Pad", "iPad"); }, "Invalid enrollment request"},
             {"lower-case kind", [] { device().request("Pad", "ipad"); }, "Invalid enrollment request"},
             {"empty name", [] { device().request("", "iPad"); }, "Invalid enrollment name"},
             {"201-byte name", [] { device().request(std::string(201, 'n'), "iPad"); }, "Invalid enrollment name"},
             {"reply by the device",
              [] { device().reply(DirectEnrollment::parseRequest(device().request("Pad", "iPad")), "Studio", "mac"); },
              "Invalid enrollment reply"},
             {"system macOS",
              [] { host().reply(DirectEnrollment::parseRequest(device().request("Pad", "iPad")), "Studio", "macOS"); },
              "Invalid enrollment reply"},
             {"key on the host", [] { host().key({}); }, "Invalid enrollment role"},
             {"47-byte message", [] { host().reply({filled(47, 5), "Pad", "iPad"}, "Studio", "mac"); }, "Invalid enrollment message"},
             {"49-byte message", [] { device().key({filled(49, 5), "Studio", "mac", filled(32, 0)}); }, "Invalid enrollment message"}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(failure(call), text);
    }
    // Exactly 200 bytes is still a valid name, and desktop a valid kind.
    EXPECT_NO_THROW(device().request(std::string(200, 'n'), "desktop"));
}

// Points of small order: every clamped scalar maps them to zero.
TEST(DirectEnrollment, AllZeroSharedSecretIsNamed) {
    Bytes zero(32, 0);
    Bytes one(32, 0);
    one[0] = 1;
    const Bytes orderEight{0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3, 0xfa, 0xf1, 0x9f, 0xc4, 0x6a,
                           0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32, 0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
    Bytes highBitZero = zero;
    highBitZero[31] = 0x80;  // the unused top bit is masked, so this is the zero point again
    for (const auto& [label, point] : std::vector<std::pair<const char*, Bytes>>{
             {"zero", zero}, {"one", one}, {"order eight", orderEight}, {"zero with top bit", highBitZero}}) {
        SCOPED_TRACE(label);
        Bytes message = point;
        // Adds a 16-byte nonce to reach the required 48, so the length check passes and the point
        // itself is judged.
        message.insert(message.end(), 16, 3);
        EXPECT_EQ(failure([&] { host().reply({message, "Pad", "iPad"}, "Studio", "mac"); }), "Invalid enrollment shared secret");
        // The zero mac is wrong too, yet the shared secret is named, so it is checked before the
        // confirmation. A zero secret would not depend on either private key.
        EXPECT_EQ(failure([&] { device().key({message, "Studio", "mac", filled(32, 0)}); }), "Invalid enrollment shared secret");
    }
}

TEST(DirectEnrollment, AnyChangedInputBreaksTheConfirmation) {
    auto client = device();
    auto request = DirectEnrollment::parseRequest(client.request("Pad", "iPad"));
    auto [text, hostKey] = host().reply(request, "Studio", "mac");
    auto reply = DirectEnrollment::parseReply(text);

    // These differ from the real ids in the last digit only, which is enough to change the
    // transcript and with it the expected mac.
    const Uuid otherClient = *parseUuid("11111111-2222-4333-8444-555555555556");
    const Uuid otherHost = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c");
    EXPECT_EQ(failure([&] { device(otherClient).key(reply); }), "Invalid enrollment confirmation");
    EXPECT_EQ(failure([&] { device(clientID, otherHost).key(reply); }), "Invalid enrollment confirmation");
    // Another device key pair with the same nonce.
    EXPECT_EQ(failure([&] {
                  DirectEnrollment(DirectEnrollment::Role::client, clientID, hostID, filled(32, 7), filled(16, 2)).key(reply);
              }),
              "Invalid enrollment confirmation");
    // First and last byte of the public key (0 and 31) and of the nonce (32 and 47).
    for (std::size_t index : {0u, 31u, 32u, 47u}) {
        SCOPED_TRACE(index);
        auto changed = reply;
        // Flips the lowest bit. In byte 31 the top bit would not do, as it is masked and leaves
        // the point unchanged.
        changed.publicMessage[index] ^= 0x01;
        if (index < 32) {
            // A changed host key may land on a point of small order only by chance; either way no key.
            EXPECT_FALSE(failure([&] { client.key(changed); }).empty());
        } else {
            // A changed nonce leaves the shared secret intact and shows only through the
            // transcript, so the failure must be the confirmation.
            EXPECT_EQ(failure([&] { client.key(changed); }), "Invalid enrollment confirmation");
        }
        auto changedRequest = request;
        changedRequest.publicMessage[index] ^= 0x01;
        // The host cannot notice a changed request and answers it without error, but its key is
        // another one, because it works from other bytes than the device sent.
        EXPECT_NE(host().reply(changedRequest, "Studio", "mac").second, hostKey);
    }
    auto changedMac = reply;
    // Touches the last byte, so a comparison that covered just part of the mac would miss it.
    changedMac.mac[31] ^= 0x80;
    EXPECT_EQ(failure([&] { client.key(changedMac); }), "Invalid enrollment confirmation");
    // The right private key, with a nonce of 3s in place of 2s.
    EXPECT_EQ(failure([&] { DirectEnrollment(DirectEnrollment::Role::client, clientID, hostID, filled(32, 1), filled(16, 3)).key(reply); }),
              "Invalid enrollment confirmation");
}

TEST(DirectEnrollment, FreshRandomnessSizes) {
    auto first = freshEnrollmentRandomness();
    auto second = freshEnrollmentRandomness();
    // These are the lengths the constructor demands. Two equal draws of 16 or more random bytes
    // are too unlikely to fail the checks below by chance.
    EXPECT_EQ(first.privateKey.size(), 32u);
    EXPECT_EQ(first.nonce.size(), 16u);
    EXPECT_NE(first.privateKey, second.privateKey);
    EXPECT_NE(first.nonce, second.nonce);
}

// Joins the values without encoding or checking them, so the table can pass broken ones.
std::string requestText(const std::string& pub, const std::string& nonce, const std::string& kind, const std::string& name) {
    return "pub=" + pub + ";nonce=" + nonce + ";kind=" + kind + ";name=" + name;
}

TEST(DirectEnrollment, RequestTextTable) {
    const std::string pub = b64(filled(32, 4));
    const std::string nonce = b64(filled(16, 5));
    const std::string name = b64(std::string_view("Pad"));
    std::string noPadding = pub.substr(0, pub.size() - 1);
    // 32 bytes make 44 characters: index 43 is the padding and 42 the last data character, where
    // four of the six bits count. Going from Q to R sets a spare bit, and accepting that would
    // give one key two spellings.
    std::string strayBits = pub;
    strayBits[42] = 'R';  // 0x04 bytes end in "BA=", "BR=" sets bits that decode drops
    struct Row {
        const char* label;
        std::string text;
        const char* error;  // empty: parses
    };
    // Unknown fields are skipped, even when repeated, while a known one may come once. The row
    // with a wrong kind and a short pub reports the kind, so that is checked first. The name limit
    // counts decoded bytes: 200 of them are 268 Base64 characters and pass. In the UTF-8 row 0xC3
    // needs a continuation byte, and 0x28 is none.
    for (const auto& row : std::vector<Row>{
             {"written order", requestText(pub, nonce, "iPad", name), ""},
             {"other order", "name=" + name + ";kind=desktop;nonce=" + nonce + ";pub=" + pub, ""},
             {"extra field", requestText(pub, nonce, "iPad", name) + ";v=2;v=3", ""},
             {"pub twice", requestText(pub, nonce, "iPad", name) + ";pub=" + pub, "Duplicate enrollment field"},
             {"no name", "pub=" + pub + ";nonce=" + nonce + ";kind=iPad", "Missing enrollment field"},
             {"trailing ;", requestText(pub, nonce, "iPad", name) + ";", "Invalid enrollment fields"},
             {"leading ;", ";" + requestText(pub, nonce, "iPad", name), "Invalid enrollment fields"},
             {"doubled ;", "pub=" + pub + ";;nonce=" + nonce + ";kind=iPad;name=" + name, "Invalid enrollment fields"},
             {"piece without =", requestText(pub, nonce, "iPad", name) + ";flag", "Invalid enrollment fields"},
             {"empty text", "", "Invalid enrollment fields"},
             {"4097 bytes", requestText(pub, nonce, "iPad", name) + ";x=" +
                                std::string(4097 - requestText(pub, nonce, "iPad", name).size() - 3, 'x'),
              "Invalid enrollment fields"},
             {"lower-case kind", requestText(pub, nonce, "ipad", name), "Invalid enrollment request"},
             {"kind before bad pub", requestText("AAAA", nonce, "mac", name), "Invalid enrollment request"},
             {"pub without padding", requestText(noPadding, nonce, "iPad", name), "Invalid enrollment field"},
             {"pub with stray bits", requestText(strayBits, nonce, "iPad", name), "Invalid enrollment field"},
             {"pub of 31 bytes", requestText(b64(filled(31, 4)), nonce, "iPad", name), "Invalid enrollment field"},
             {"nonce of 32 bytes", requestText(pub, pub, "iPad", name), "Invalid enrollment field"},
             {"empty name", requestText(pub, nonce, "iPad", ""), "Invalid enrollment name"},
             {"200-byte name", requestText(pub, nonce, "iPad", b64(std::string(200, 'n'))), ""},
             {"201-byte name", requestText(pub, nonce, "iPad", b64(std::string(201, 'n'))), "Invalid enrollment name"},
             {"name not UTF-8", requestText(pub, nonce, "iPad", b64(Bytes{0x50, 0xC3, 0x28})), "Invalid enrollment name"},
             {"name not Base64", requestText(pub, nonce, "iPad", "P@d"), "Invalid enrollment name"}}) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(failure([&] { DirectEnrollment::parseRequest(row.text); }), row.error);
    }
    // The longest text allowed, filled up through an unknown field; the table holds the case one
    // byte longer.
    std::string exactly4096 = requestText(pub, nonce, "iPad", name) + ";x=";
    exactly4096 += std::string(4096 - exactly4096.size(), 'x');
    EXPECT_EQ(failure([&] { DirectEnrollment::parseRequest(exactly4096); }), "");
}

TEST(DirectEnrollment, ReplyTextTable) {
    const std::string pub = b64(filled(32, 4));
    const std::string nonce = b64(filled(16, 5));
    const std::string name = b64(std::string_view("Studio"));
    const std::string mac = b64(filled(32, 6));
    auto text = [&](const std::string& os, const std::string& m) {
        return "pub=" + pub + ";nonce=" + nonce + ";os=" + os + ";name=" + name + ";mac=" + m;
    };
    // The system name must match exactly: mac and windows pass, as linux does below, but macOS
    // does not.
    for (const auto& [label, reply, error] : std::vector<std::tuple<const char*, std::string, const char*>>{
             {"written", text("mac", mac), ""},
             {"windows", text("windows", mac), ""},
             {"macOS", text("macOS", mac), "Invalid enrollment reply"},
             {"mac of 31 bytes", text("mac", b64(filled(31, 6))), "Invalid enrollment field"},
             {"no mac", "pub=" + pub + ";nonce=" + nonce + ";os=mac;name=" + name, "Missing enrollment field"},
             {"bad name", "pub=" + pub + ";nonce=" + nonce + ";os=mac;name=;mac=" + mac, "Invalid enrollment name"}}) {
        SCOPED_TRACE(label);
        // The init-capture gives the lambda an ordinary reference, since not every compiler lets
        // it capture a structured binding directly.
        EXPECT_EQ(failure([&reply = reply] { DirectEnrollment::parseReply(reply); }), error);
    }
    // Parsing checks the length of the mac and not its value, so 32 sixes pass here. Comparing it
    // takes the private key and the ids, which is left to key().
    auto parsed = DirectEnrollment::parseReply(text("linux", mac));
    EXPECT_EQ(parsed.mac, filled(32, 6));
    EXPECT_EQ(parsed.publicMessage.size(), 48u);
}

}  // namespace
}  // namespace kavri
