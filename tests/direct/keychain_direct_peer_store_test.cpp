/*
 * Checks how paired-device records and the host's identity are kept as Keychain items. A
 * DirectPeer becomes JSON bytes under an account built from the role and the lower-case id, and
 * one bad item of that role makes the whole read fail. The tests hand the store a simulated
 * keychain and also plant or inspect items in it directly, so they can present data that the store
 * itself would refuse to write. Errors are compared by their text.
 */
#include "KavriMac/direct/keychain_direct_peer_store.hpp"
#include "KavriMac/wire/pairing_store.hpp"
#include "core/kavri_error.hpp"
#include "platform/keychain/folder_keychain.hpp"
#include "platform/keychain/memory_keychain.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kavri {
namespace {

// Planted items and the store under test must share this name, or the store would not see what a
// test put there.
constexpr std::string_view service = "orbitlane.kavri.direct.v1";

// The index fills the first eight hex digits, so ids sort in index order: idOf(4) is the fourth of
// eight records, and idOf(42) starts with 0000002a.
Uuid idOf(int index) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", index);
    return *parseUuid(text);
}

// The defaults form a record that a host store accepts: a 32-byte key and no endpoints. Another
// fill value gives the same id a different key, which makes a replacement visible.
DirectPeer devicePeer(const Uuid& id, std::uint8_t fill = 7) {
    return {id, "iPad", "iPad", std::vector<std::uint8_t>(32, fill), CalendarDate{790000000.5}, {}};
}

// Returns the text of a thrown KavriError, or an empty text when the call succeeds, so expecting
// "" means expecting success. Other exception types pass through and fail the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

// The span only borrows the characters, so the text must stay alive for as long as the span is
// used.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Goes around the store to plant an item as given. ASSERT_EQ needs a void function and leaves only
// this helper, so the calling test carries on after a failed add.
void put(Keychain& keychain, const std::string& account, std::span<const std::uint8_t> data) {
    ASSERT_EQ(keychain.add(service, account, data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly), 0);
}

TEST(DirectPeerJson, RoundTripAndStrictReading) {
    auto peer = devicePeer(idOf(1));
    peer.endpoints = {"192.168.1.9:49523"};
    auto bytes = peer.encoded();
    std::string text(bytes.begin(), bytes.end());
    // Comparing the exact text pins the order of the fields, the key as base64 and the date as a
    // plain number with its fraction. Items already stored depend on this form.
    EXPECT_EQ(text, "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"iPad\",\"kind\":\"iPad\",\"key\":\"" +
                        std::string("BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=") +
                        "\",\"pairedAt\":790000000.5,\"endpoints\":[\"192.168.1.9:49523\"]}");
    EXPECT_EQ(DirectPeer::decode(bytes), peer);
    // Apart from the last two rows, each is a readable record with one fault. A missing endpoints
    // list and a null one are both refused, not read as empty.
    for (const auto& [label, json] : std::vector<std::pair<const char*, std::string>>{
             {"no endpoints", "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"a\",\"kind\":\"iPad\",\"key\":\"AA==\",\"pairedAt\":1}"},
             {"endpoints null", "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"a\",\"kind\":\"iPad\",\"key\":\"AA==\",\"pairedAt\":1,\"endpoints\":null}"},
             {"name a number", "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":1,\"kind\":\"iPad\",\"key\":\"AA==\",\"pairedAt\":1,\"endpoints\":[]}"},
             {"date a text", "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"a\",\"kind\":\"iPad\",\"key\":\"AA==\",\"pairedAt\":\"1\",\"endpoints\":[]}"},
             {"bad id", "{\"id\":\"x\",\"name\":\"a\",\"kind\":\"iPad\",\"key\":\"AA==\",\"pairedAt\":1,\"endpoints\":[]}"},
             {"bad key", "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"a\",\"kind\":\"iPad\",\"key\":\"A\",\"pairedAt\":1,\"endpoints\":[]}"},
             {"endpoint a number", "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"a\",\"kind\":\"iPad\",\"key\":\"AA==\",\"pairedAt\":1,\"endpoints\":[1]}"},
             {"array", "[]"},
             {"not JSON", "{"}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(DirectPeer::decode(bytesOf(json)), std::nullopt);
    }
    // Reading applies none of the record's limits.
    auto loose = DirectPeer::decode(bytesOf(
        "{\"id\":\"00000001-0000-4000-8000-000000000000\",\"name\":\"\",\"kind\":\"x\",\"key\":\"AA==\",\"pairedAt\":1,\"endpoints\":[]}"));
    // The one-byte key is accepted here, so the rows above that use it failed for the fault they
    // name and not for the key's length. The 32-byte rule is applied on saving.
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->key.size(), 1u);
}

TEST(KeychainDirectPeerStore, EmptyStore) {
    MemoryKeychain keychain;
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
    EXPECT_TRUE(store.all().empty());
    // Removing a record that was never stored counts as success.
    EXPECT_NO_THROW(store.remove(idOf(3)));
}

TEST(KeychainDirectPeerStore, SavesUnderTheRoleAccountAndSortsByUpperCaseText) {
    MemoryKeychain keychain;
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
    // Saved out of order on purpose, so the sorted result cannot come from the order of saving.
    store.save(devicePeer(*parseUuid("bbbbbbbb-0000-4000-8000-000000000000")));
    store.save(devicePeer(*parseUuid("0aaaaaaa-0000-4000-8000-000000000000")));
    store.save(devicePeer(*parseUuid("aaaaaaaa-0000-4000-8000-000000000000")));
    // The account carries the id in lower case, although all() sorts by the upper-case text.
    auto item = keychain.item(service, "host:bbbbbbbb-0000-4000-8000-000000000000");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(DirectPeer::decode(item->data), devicePeer(*parseUuid("bbbbbbbb-0000-4000-8000-000000000000")));
    std::vector<std::string> order;
    for (const auto& peer : store.all()) order.push_back(uuidText(peer.id));
    EXPECT_EQ(order, (std::vector<std::string>{"0AAAAAAA-0000-4000-8000-000000000000", "AAAAAAAA-0000-4000-8000-000000000000",
                                               "BBBBBBBB-0000-4000-8000-000000000000"}));
    store.remove(*parseUuid("aaaaaaaa-0000-4000-8000-000000000000"));
    EXPECT_EQ(store.all().size(), 2u);
}

TEST(KeychainDirectPeerStore, LimitOfEight) {
    MemoryKeychain keychain;
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
    for (int index = 1; index <= 8; ++index) store.save(devicePeer(idOf(index)));
    store.save(devicePeer(idOf(4), 9));  // a replacement at the limit
    EXPECT_EQ(store.all().at(3).key, std::vector<std::uint8_t>(32, 9));
    // "Reached" refuses a new id while eight records are stored. "Exceeded" means more than eight
    // are already there, and then even replacing id 1 fails.
    EXPECT_EQ(failure([&] { store.save(devicePeer(idOf(9))); }), "Direct peer limit reached");
    EXPECT_EQ(store.all().size(), 8u);
    EXPECT_FALSE(keychain.item(service, "host:" + uuidLowerText(idOf(9))));
    // Nine items (never written by the store itself) fail every read and save.
    put(keychain, "host:" + uuidLowerText(idOf(9)), devicePeer(idOf(9)).encoded());
    EXPECT_EQ(failure([&] { store.all(); }), "Direct peer limit exceeded");
    EXPECT_EQ(failure([&] { store.save(devicePeer(idOf(1))); }), "Direct peer limit exceeded");
}

TEST(KeychainDirectPeerStore, BadItemsFailTheWholeRead) {
    // The expected error is empty where the read should succeed.
    struct Row {
        const char* label;
        std::string account;
        std::vector<std::uint8_t> data;
        const char* error;
    };
    auto withEndpoint = devicePeer(idOf(1));
    withEndpoint.endpoints = {"10.0.0.1:1"};
    // The store has the host role. An account or JSON that does not fit gives the Keychain item
    // error, a readable record that breaks the role's rules gives the peer error, and items with
    // other account prefixes are passed over unread. The first row needs 0xabc because an id made
    // of digits alone looks the same in both cases.
    for (const auto& row : std::vector<Row>{
             {"upper-case account", "host:" + uuidText(idOf(0xabc)), devicePeer(idOf(0xabc)).encoded(), "Invalid direct Keychain item"},
             {"id differs", "host:" + uuidLowerText(idOf(2)), devicePeer(idOf(1)).encoded(), "Invalid direct Keychain item"},
             {"not JSON", "host:" + uuidLowerText(idOf(1)), {'x'}, "Invalid direct Keychain item"},
             {"endpoints on a host record", "host:" + uuidLowerText(idOf(1)), withEndpoint.encoded(), "Invalid direct peer"},
             {"client item", "client:" + uuidLowerText(idOf(1)), withEndpoint.encoded(), ""},
             {"identity item", "identity:host", {'x'}, ""}}) {
        SCOPED_TRACE(row.label);
        // A fresh keychain for each row, since one bad item would spoil the reads of the rows
        // after it.
        MemoryKeychain keychain;
        put(keychain, row.account, row.data);
        KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
        EXPECT_EQ(failure([&] { store.all(); }), row.error);
    }
}

TEST(KeychainDirectPeerStore, StatusTexts) {
    MemoryKeychain keychain;
    // The callback replaces the lookup of an earlier pairing id; an empty answer means there is
    // none.
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), [] { return std::nullopt; }, keychain);
    keychain.setFailure(-36);
    EXPECT_EQ(failure([&] { store.all(); }), "Direct Keychain read failed: -36");
    // Saving reads the stored records first, to check the limit, so a broken keychain shows up as
    // a read failure and not as a write failure.
    EXPECT_EQ(failure([&] { store.save(devicePeer(idOf(1))); }), "Direct Keychain read failed: -36");
    EXPECT_EQ(failure([&] { store.remove(idOf(1)); }), "Direct Keychain delete failed: -36");
    EXPECT_EQ(failure([&] { store.hostIdentity(); }), "Direct identity read failed: -36");
    keychain.setFailure(std::nullopt);
    auto invalid = devicePeer(idOf(1));
    // Leaves 31 bytes. The keychain works again by now, so the refusal comes from the record
    // itself.
    invalid.key.pop_back();
    EXPECT_EQ(failure([&] { store.save(invalid); }), "Invalid direct peer");
}

TEST(KeychainDirectPeerStore, HostIdentityAdoptsThePairingRecordOnce) {
    MemoryKeychain keychain;
    const Uuid pairingID = idOf(42);
    // An existing pairing in the same keychain supplies the id when no direct identity is stored
    // yet.
    PairingStore::save(Pairing(pairingID, "Studio", "127.0.0.1", 49521, std::vector<std::uint8_t>(32, 1)), "host", keychain);
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
    EXPECT_EQ(store.hostIdentity(), pairingID);
    auto item = keychain.item(service, "identity:host");
    ASSERT_TRUE(item);
    // The identity is stored as bare lower-case text, not as JSON.
    EXPECT_EQ(std::string(item->data.begin(), item->data.end()), uuidLowerText(pairingID));
    EXPECT_EQ(item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // The pairing now has another id, but the stored identity wins from here on. Following the
    // pairing would change the host's id under peers that already know it.
    PairingStore::save(Pairing(idOf(43), "Studio", "127.0.0.1", 49521, std::vector<std::uint8_t>(32, 1)), "host", keychain);
    EXPECT_EQ(store.hostIdentity(), pairingID);
    // The identity item lies under the same service as the peer records, yet must not be listed or
    // rejected as one.
    EXPECT_TRUE(store.all().empty());
}

TEST(KeychainDirectPeerStore, HostIdentityWithoutPairingIsRandomAndStable) {
    MemoryKeychain keychain;
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
    auto first = store.hostIdentity();
    EXPECT_EQ(store.hostIdentity(), first);
    // A second store on the same keychain gives the same id, so it comes from the stored item and
    // not from the first object's memory.
    EXPECT_EQ(KeychainDirectPeerStore(DirectPeerRole::host, std::string(service), keychain).hostIdentity(), first);
    KeychainDirectPeerStore client(DirectPeerRole::client, std::string(service), keychain);
    // An identity does exist in this keychain; it is the client role that is refused.
    EXPECT_EQ(failure([&] { client.hostIdentity(); }), "Host identity requires host role");
}

TEST(KeychainDirectPeerStore, HostIdentityFaults) {
    MemoryKeychain keychain;
    put(keychain, "identity:host", bytesOf("not an id"));
    KeychainDirectPeerStore store(DirectPeerRole::host, std::string(service), keychain);
    // An unreadable identity is reported, not silently replaced by a new random one.
    EXPECT_EQ(failure([&] { store.hostIdentity(); }), "Invalid direct host identity");
    MemoryKeychain failing;
    KeychainDirectPeerStore legacyFails(DirectPeerRole::host, std::string(service),
                                        []() -> std::optional<Uuid> { throw KavriError::invalid("Invalid pairing file"); }, failing);
    EXPECT_EQ(failure([&] { legacyFails.hostIdentity(); }), "Invalid pairing file");
    // When the pairing lookup throws, nothing may be written. Storing a random id here would hide
    // the real pairing id from later calls.
    EXPECT_EQ(failing.count(), 0u);
}

TEST(KeychainDirectPeerStore, FolderKeychainKeepsRecordsAcrossStores) {
    const testing::TemporaryFolder temporary("kavri-direct-store");
    const auto folder = temporary.path() / "items";
    {
        // This scope ends the first keychain object before the folder is opened again, so the
        // record found below must come from disk.
        FolderKeychain keychain(folder);
        KeychainDirectPeerStore(DirectPeerRole::host, std::string(service), keychain).save(devicePeer(idOf(5)));
        // A well-formed host record under another service, which the read below must leave out.
        keychain.add("other.service", "host:" + uuidLowerText(idOf(6)), devicePeer(idOf(6)).encoded(),
                     KeychainAccessibility::afterFirstUnlock);
    }
    FolderKeychain keychain(folder);
    auto peers = KeychainDirectPeerStore(DirectPeerRole::host, std::string(service), keychain).all();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0], devicePeer(idOf(5)));
}

}  // namespace
}  // namespace kavri
