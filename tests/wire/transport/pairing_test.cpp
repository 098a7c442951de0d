/*
 * Takes one valid pairing record, changes one thing at a time, and checks what validation, JSON
 * encoding, decoding and storage make of it. Two kinds of failure are kept apart: a broken record
 * rule is a KavriError with a fixed text, while malformed or wrongly typed JSON is an nlohmann
 * exception. The store tests save, load and remove the same record by account name, first on an
 * in-memory keychain that can be told to fail, then on one backed by a folder.
 */
#include "KavriMac/wire/pairing.hpp"
#include "KavriMac/wire/pairing_store.hpp"
#include "core/kavri_error.hpp"
#include "platform/keychain/folder_keychain.hpp"
#include "platform/keychain/memory_keychain.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// The result is dereferenced unchecked, so the literal has to stay a well-formed UUID. Its
// lower-case spelling matters too: the JSON test expects the same id back in upper case.
Uuid fixedId() { return *parseUuid("6f1c2a8e-0b3d-4e5f-8a9b-0c1d2e3f4a5b"); }

// The fill byte is chosen for its Base64 form: FB FB FB splits into the six-bit values 62, 63, 47,
// 59, which read "+/v7". The encoded secret therefore contains slashes for the escaping check.
Pairing sample() { return Pairing(fixedId(), "Studio Mac", "127.0.0.1", std::vector<std::uint8_t>(32, 0xFB)); }

// Turns the outcome into text so that success and failure fit one comparison. Just KavriError is
// caught; another exception type escapes and fails the test, so a JSON error cannot pass for a
// rule error.
std::string message(const std::function<void()>& action) {
    try {
        action();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "no error";
}

TEST(Pairing, RulesOfTheRecord) {
    struct Row {
        const char* name;
        std::function<void(Pairing&)> change;
        bool valid;
    };
    // Each syllable takes three bytes in UTF-8, so 67 of them make 201 bytes. The row must fail
    // although the name has far fewer than 200 characters: the limit counts bytes.
    std::string korean67;
    for (int index = 0; index < 67; ++index) korean67 += "가";
    // Limits are tested from both sides: 200 and 201 bytes for the name, 253 and 254 for the host,
    // 31 and 33 around the 32-byte secret. The host rows show that white space is judged by
    // Unicode, not ASCII, so U+00A0 or U+3000 is refused, while U+200B and U+180E, which Unicode
    // does not class as white space, pass. Malformed UTF-8 is refused as well.
    std::vector<Row> rows = {
        {"as made", [](Pairing&) {}, true},
        {"31-byte secret", [](Pairing& p) { p.secret.resize(31); }, false},
        {"33-byte secret", [](Pairing& p) { p.secret.resize(33); }, false},
        {"port 0", [](Pairing& p) { p.port = 0; }, false},
        {"empty name", [](Pairing& p) { p.name.clear(); }, false},
        {"name of 201 bytes", [](Pairing& p) { p.name = std::string(201, 'n'); }, false},
        {"name of 200 bytes", [](Pairing& p) { p.name = std::string(200, 'n'); }, true},
        {"67 Korean syllables", [&](Pairing& p) { p.name = korean67; }, false},
        {"empty host", [](Pairing& p) { p.host.clear(); }, false},
        {"host of 254 bytes", [](Pairing& p) { p.host = std::string(254, 'h'); }, false},
        {"host of 253 bytes", [](Pairing& p) { p.host = std::string(253, 'h'); }, true},
        {"host with a space", [](Pairing& p) { p.host = "my host"; }, false},
        {"host with a no-break space", [](Pairing& p) { p.host = "my\xC2\xA0host"; }, false},
        {"host with a tab", [](Pairing& p) { p.host = "my\thost"; }, false},
        {"host with a next line", [](Pairing& p) { p.host = "my\xC2\x85host"; }, false},
        {"host with an ogham space", [](Pairing& p) { p.host = "my\xE1\x9A\x80host"; }, false},
        {"host with a line separator", [](Pairing& p) { p.host = "my\xE2\x80\xA8host"; }, false},
        {"host with an ideographic space", [](Pairing& p) { p.host = "my\xE3\x80\x80host"; }, false},
        {"host with a zero-width space", [](Pairing& p) { p.host = "my\xE2\x80\x8Bhost"; }, true},
        {"host with a Mongolian vowel separator", [](Pairing& p) { p.host = "my\xE1\xA0\x8Ehost"; }, true},
        {"host cut inside a character", [](Pairing& p) { p.host = "host\xE2\x80"; }, false},
        {"host with a stray continuation byte", [](Pairing& p) { p.host = "my\x80host"; }, false},
        {"host with a slash", [](Pairing& p) { p.host = "host/path"; }, false},
        {"version 2", [](Pairing& p) { p.version = 2; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh record for each row keeps one row's damage out of the next.
        auto pairing = sample();
        row.change(pairing);
        EXPECT_EQ(message([&] { pairing.validate(); }), row.valid ? "no error" : "Invalid pairing file");
        // Encoding applies the same rules, so an invalid record cannot be turned into bytes by
        // skipping validate.
        EXPECT_EQ(message([&] { pairing.encoded(); }), row.valid ? "no error" : "Invalid pairing file");
    }
    // The constructor checks too. The secret has the right length and the host is valid, so the
    // empty name is the cause.
    EXPECT_EQ(message([] { Pairing(fixedId(), "", "127.0.0.1", std::vector<std::uint8_t>(32)); }),
              "Invalid pairing file");
    EXPECT_EQ(sample().port, 49521);
    EXPECT_EQ(sample().version, 1);
}

TEST(Pairing, JsonFormAndRoundTrip) {
    auto pairing = sample();
    pairing.name = "A/B Mac";
    auto encoded = pairing.encoded();
    // An ordered parse keeps the keys as written; plain nlohmann::json would sort them and hide a
    // change of order.
    auto json = nlohmann::ordered_json::parse(encoded.begin(), encoded.end());
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "name", "host", "port", "secret"}));
    EXPECT_EQ(json["id"], "6F1C2A8E-0B3D-4E5F-8A9B-0C1D2E3F4A5B");
    // 32 bytes make eleven groups of three, the last one padded, and each group becomes four
    // characters: 44.
    EXPECT_EQ(json["secret"].get<std::string>().size(), 44U);
    EXPECT_EQ(json["port"], 49521);
    // Written as the platform encoder writes a slash.
    EXPECT_NE(text(encoded).find("A\\/B Mac"), std::string::npos);
    EXPECT_NE(text(encoded).find("+\\/"), std::string::npos);  // 0xFB bytes give "+/" in Base64
    EXPECT_EQ(Pairing::decode(encoded), pairing);
}

TEST(Pairing, DecodeChecksSizeFirstThenJsonThenRules) {
    // These bytes are not valid JSON either, so getting the size message proves that the length is
    // checked before the parser runs.
    EXPECT_EQ(message([] { Pairing::decode(std::vector<std::uint8_t>(4097, '{')); }), "Pairing file too large");

    auto json = nlohmann::json::parse(text(sample().encoded()));
    // Edits a copy and serialises it again, so changes do not add up and the decoder reads real
    // text. The dump has sorted keys, which decoding must accept.
    auto decodeWith = [&](const std::function<void(nlohmann::json&)>& change) {
        auto copy = json;
        change(copy);
        Pairing::decode(bytes(copy.dump()));
    };
    // Decoder errors are not the record's rule errors.
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j.erase("version"); }), nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["port"] = 70000; }), nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["port"] = "49521"; }), nlohmann::json::exception);
    // 2^63 as a floating-point number: one past the largest version, which no int64 holds.
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["version"] = 9223372036854775808.0; }),
                 nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["id"] = "not a uuid"; }), nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["secret"] = "AAAA AAAA"; }), nlohmann::json::exception);
    EXPECT_THROW(Pairing::decode(bytes("[1, 2]")), nlohmann::json::exception);
    EXPECT_THROW(Pairing::decode(bytes("{")), nlohmann::json::exception);
    // Here the types are right, so decoding succeeds and the record's rules refuse the value. In
    // the next line "AAAA" is valid Base64 but gives three bytes instead of 32.
    EXPECT_EQ(message([&] { decodeWith([](nlohmann::json& j) { j["version"] = 2; }); }), "Invalid pairing file");
    EXPECT_EQ(message([&] { decodeWith([](nlohmann::json& j) { j["secret"] = "AAAA"; }); }), "Invalid pairing file");

    // Integers are whole JSON integers, never floats, even whole ones.
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["version"] = 1.0; }), nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["port"] = 49521.0; }), nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["port"] = 1e300; }), nlohmann::json::exception);
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["port"] = -1; }), nlohmann::json::exception);
    // A boolean must be refused by its type, not converted to 1, which would be a valid version.
    EXPECT_THROW(decodeWith([](nlohmann::json& j) { j["version"] = true; }), nlohmann::json::type_error);
    // Nesting deeper than any record needs is the decoder's error, before the rules.
    EXPECT_THROW(decodeWith([](nlohmann::json& j) {
                     // One empty array wrapped 100 times gives 101 nested arrays. They sit under a
                     // key that would otherwise be ignored, so the depth alone causes the error.
                     nlohmann::json deep = nlohmann::json::array();
                     for (int level = 0; level < 100; ++level) deep = nlohmann::json::array({deep});
                     j["extra"] = deep;
                 }),
                 nlohmann::json::parse_error);

    // Unknown keys are ignored; a lower-case id is read.
    auto extra = json;
    extra["extra"] = true;
    extra["id"] = "6f1c2a8e-0b3d-4e5f-8a9b-0c1d2e3f4a5b";
    EXPECT_EQ(Pairing::decode(bytes(extra.dump())), sample());
}

TEST(PairingStore, LoadSaveRemoveOnTheKeyStore) {
    MemoryKeychain keychain;
    EXPECT_EQ(PairingStore::load("host", keychain), std::nullopt);
    auto first = sample();
    auto second = sample();
    second.name = "Renamed";
    PairingStore::save(first, "host", keychain);
    // Saving again under the same account has to replace the item; the count of one and the loaded
    // name confirm it.
    PairingStore::save(second, "host", keychain);
    EXPECT_EQ(keychain.count(), 1U);
    EXPECT_EQ(PairingStore::load("host", keychain), second);
    auto item = keychain.item("orbitlane.trelmox.pairing.v1", "host");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(PairingStore::load("device", keychain), std::nullopt);
    PairingStore::remove("host", keychain);
    // The second removal finds nothing and must still succeed, so callers need not look first.
    PairingStore::remove("host", keychain);
    EXPECT_EQ(PairingStore::load("host", keychain), std::nullopt);
}

TEST(PairingStore, FailuresCarryTheStatus) {
    MemoryKeychain keychain;
    // Writes past PairingStore to plant an item that is no record. Loading it must throw rather
    // than return nullopt, which would look like a missing pairing.
    ASSERT_EQ(keychain.add("orbitlane.trelmox.pairing.v1", "host", bytes("not a record"),
                           KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              KeychainStatus::success);
    EXPECT_ANY_THROW(PairingStore::load("host", keychain));

    keychain.setFailure(-25308);
    EXPECT_EQ(message([&] { PairingStore::load("host", keychain); }), "Keychain read: -25308");
    EXPECT_EQ(message([&] { PairingStore::save(sample(), "host", keychain); }), "Keychain save: -25308");
    EXPECT_EQ(message([&] { PairingStore::remove("host", keychain); }), "Keychain delete: -25308");

    // An invalid record never reaches the store.
    keychain.setFailure(std::nullopt);
    // The keychain works again at this point, so the refusal below can come just from the record.
    auto broken = sample();
    broken.port = 0;
    EXPECT_EQ(message([&] { PairingStore::save(broken, "device", keychain); }), "Invalid pairing file");
    EXPECT_FALSE(keychain.item("orbitlane.trelmox.pairing.v1", "device"));
}

TEST(PairingStore, WorksOnThePrivateFolderStore) {
    const testing::TemporaryFolder temporary("kavri-pairing");
    const auto& folder = temporary.path();
    {
        FolderKeychain keychain(folder / "keys");
        PairingStore::save(sample(), "host", keychain);
        EXPECT_EQ(PairingStore::load("host", keychain), sample());
        // A second object on the same folder sees the record, so it was written to disk and not
        // merely held in memory. The removal through this object must likewise show through the
        // first.
        FolderKeychain reopened(folder / "keys");
        EXPECT_EQ(PairingStore::load("host", reopened), sample());
        PairingStore::remove("host", reopened);
        EXPECT_EQ(PairingStore::load("host", keychain), std::nullopt);
    }
}

}  // namespace
}  // namespace kavri
