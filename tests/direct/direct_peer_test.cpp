/*
 * Checks which direct peers are valid for each role, how the in-memory store keeps them, and when
 * the environment switch is on. Each table row changes one property of a valid peer and validates
 * it for both roles, so a failing row points at one rule. The store test carries one filled store
 * through refusal, replacement and removal, so its steps depend on their order.
 */
#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_peer.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kavri {
namespace {

// Valid for both roles: a 32-byte key, an accepted kind and no endpoints. The store test relies on
// its id ending in 1, the lowest one it uses.
DirectPeer validPeer() {
    return {*parseUuid("00000000-0000-4000-8000-000000000001"), "iPad", "iPad", std::vector<std::uint8_t>(32, 7), {}, {}};
}

std::string hangul(int syllables) {
    std::string text;
    // Each syllable takes three UTF-8 bytes, so 67 of them make 201 and exceed the 200-byte name
    // limit, which therefore counts bytes, not characters.
    for (int index = 0; index < syllables; ++index) text += "\xEA\xB0\x80";  // U+AC00
    return text;
}

TEST(DirectPeer, ValidateTable) {
    struct Row {
        const char* name;
        std::function<void(DirectPeer&)> change;
        bool host;
        bool client;
    };
    // Endpoints set the roles apart: a host must have none, while a client may have up to four,
    // each 1 to 260 bytes long. The no-break space row splits its literal because the hex escape
    // would otherwise take the following b as another digit.
    for (const auto& row : std::vector<Row>{
             {"as made", [](auto&) {}, true, true},
             {"200-byte name", [](auto& p) { p.name = std::string(200, 'a'); }, true, true},
             {"201-byte name", [](auto& p) { p.name = std::string(201, 'a'); }, false, false},
             {"67 Hangul syllables", [](auto& p) { p.name = hangul(67); }, false, false},
             {"empty name", [](auto& p) { p.name.clear(); }, false, false},
             {"space name", [](auto& p) { p.name = " "; }, true, true},
             {"kind ipad", [](auto& p) { p.kind = "ipad"; }, false, false},
             {"kind Mac", [](auto& p) { p.kind = "Mac"; }, false, false},
             {"kind desktop", [](auto& p) { p.kind = "desktop"; }, true, true},
             {"kind linux", [](auto& p) { p.kind = "linux"; }, true, true},
             {"31-byte key", [](auto& p) { p.key.resize(31); }, false, false},
             {"33-byte key", [](auto& p) { p.key.resize(33); }, false, false},
             {"one endpoint", [](auto& p) { p.endpoints = {"192.168.1.2:49523"}; }, false, true},
             {"four endpoints", [](auto& p) { p.endpoints = {"a", "b", "c", "d"}; }, false, true},
             {"five endpoints", [](auto& p) { p.endpoints = {"a", "b", "c", "d", "e"}; }, false, false},
             {"space", [](auto& p) { p.endpoints = {"a b"}; }, false, false},
             {"tab", [](auto& p) { p.endpoints = {"a\tb"}; }, false, false},
             {"line break", [](auto& p) { p.endpoints = {"a\nb"}; }, false, false},
             {"no-break space", [](auto& p) { p.endpoints = {"a\xC2\xA0" "b"}; }, false, false},
             {"slash", [](auto& p) { p.endpoints = {"a/b"}; }, false, false},
             {"empty endpoint", [](auto& p) { p.endpoints = {""}; }, false, false},
             {"260 bytes", [](auto& p) { p.endpoints = {std::string(260, 'e')}; }, false, true},
             {"261 bytes", [](auto& p) { p.endpoints = {std::string(261, 'e')}; }, false, false},
         }) {
        SCOPED_TRACE(row.name);
        auto peer = validPeer();
        row.change(peer);
        for (auto [role, valid] : {std::pair{DirectPeerRole::host, row.host}, std::pair{DirectPeerRole::client, row.client}}) {
            SCOPED_TRACE(toString(role));
            if (valid) {
                EXPECT_NO_THROW(peer.validate(role));
            } else {
                try {
                    peer.validate(role);
                    ADD_FAILURE() << "accepted";
                } catch (const KavriError& error) {
                    // Checking the text keeps a KavriError thrown for some other reason from
                    // passing as a refusal.
                    EXPECT_STREQ(error.what(), "Invalid direct peer");
                }
            }
        }
    }
}

TEST(DirectPeer, RolesByText) {
    EXPECT_EQ(directPeerRoleFromString("host"), DirectPeerRole::host);
    EXPECT_EQ(directPeerRoleFromString("client"), DirectPeerRole::client);
    EXPECT_EQ(directPeerRoleFromString("Host"), std::nullopt);
    EXPECT_EQ(toString(DirectPeerRole::client), "client");
}

TEST(MemoryDirectPeerStore, EightPeersAtMostSortedById) {
    MemoryDirectPeerStore store(DirectPeerRole::host);
    // Saving from 8 down to 1 reverses the id order, so a sorted result cannot come from insertion
    // order. The number must stay a single digit to complete the id text.
    for (int index = 8; index >= 1; --index) {
        auto peer = validPeer();
        peer.id = *parseUuid("00000000-0000-4000-8000-00000000000" + std::to_string(index));
        store.save(peer);
    }
    auto ninth = validPeer();
    ninth.id = *parseUuid("00000000-0000-4000-8000-00000000000a");
    try {
        store.save(ninth);
        ADD_FAILURE() << "saved";
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "Direct peer limit reached");
    }
    // The id ending in 1 is already stored, so this save replaces an entry and succeeds although
    // the store is full.
    auto changed = validPeer();
    changed.name = "renamed";
    store.save(changed);
    auto all = store.all();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0], changed);
    for (std::size_t index = 1; index < all.size(); ++index) EXPECT_LT(uuidText(all[index - 1].id), uuidText(all[index].id));

    // A host store refuses a peer with endpoints, and the refused save must leave the entry with
    // the same id unchanged.
    auto withEndpoint = validPeer();
    withEndpoint.endpoints = {"host:1"};
    EXPECT_THROW(store.save(withEndpoint), KavriError);
    EXPECT_EQ(store.all()[0], changed);
    store.remove(changed.id);
    // Removing an absent id neither throws nor takes another peer, so eight become seven.
    store.remove(changed.id);
    EXPECT_EQ(store.all().size(), 7u);
}

TEST(DirectFeature, OnlyTheTextOneSwitchesItOn) {
    EXPECT_TRUE(DirectFeature::enabled({{"KAVRI_DIRECT", "1"}}));
    EXPECT_FALSE(DirectFeature::enabled({{"KAVRI_DIRECT", "true"}}));
    EXPECT_FALSE(DirectFeature::enabled({{"KAVRI_DIRECT", "1 "}}));
    EXPECT_FALSE(DirectFeature::enabled({{"OTHER", "1"}}));
    EXPECT_FALSE(DirectFeature::enabled({}));
}

}  // namespace
}  // namespace kavri
