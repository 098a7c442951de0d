/*
 * Stores direct peers and the host's identity in the keychain. Listing and saving both go through
 * one strict reader, so a single damaged record of the role makes both fail; removal addresses its
 * item directly and still works then. The host identity is a separate item, created once and only
 * read afterwards. The public calls take the shared lock themselves, and the private reader relies
 * on its caller holding it.
 */
#include "KavriMac/direct/keychain_direct_peer_store.hpp"

#include "KavriMac/wire/pairing_store.hpp"
#include "core/kavri_error.hpp"

#include <algorithm>

namespace kavri {
namespace {

constexpr std::string_view identityAccount = "identity:host";

// Being marked noreturn lets a function end in a failure call without a return value, as
// hostIdentity does.
[[noreturn]] void fail(const std::string& text) { throw KavriError::invalid(text); }
[[noreturn]] void failWithStatus(const char* text, std::int32_t status) { fail(text + std::to_string(status)); }

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Nothing stands for both a failed lookup and text that is not an identifier; callers use the
// status to tell them apart.
std::optional<Uuid> identityIn(const KeychainFindResult& found) {
    if (found.status != KeychainStatus::success || !found.data) return std::nullopt;
    return parseUuid(std::string_view(reinterpret_cast<const char*>(found.data->data()), found.data->size()));
}

}  // namespace

// The lambda runs only when no identity is stored yet, so constructing a store does not read the
// pairing record.
KeychainDirectPeerStore::KeychainDirectPeerStore(DirectPeerRole role, std::string service, Keychain& keychain)
    : KeychainDirectPeerStore(
          role, std::move(service),
          [&keychain]() -> std::optional<Uuid> {
              auto pairing = PairingStore::load("host", keychain);
              if (!pairing) return std::nullopt;
              return pairing->id;
          },
          keychain) {}

KeychainDirectPeerStore::KeychainDirectPeerStore(DirectPeerRole role, std::string service, LegacyHostID legacyHostID,
                                                 Keychain& keychain)
    : role_(role), service_(std::move(service)), legacyHostID_(std::move(legacyHostID)), keychain_(keychain) {}

// The lock covers this process only. Another process can still write between two keychain calls,
// which is why hostIdentity handles a duplicate item.
std::mutex& KeychainDirectPeerStore::lock() {
    static std::mutex shared;
    return shared;
}

std::string KeychainDirectPeerStore::account(const Uuid& id) const {
    return std::string(toString(role_)) + ":" + uuidLowerText(id);
}

// Must be called with the lock held, and must not take it: std::mutex cannot be locked twice by
// one thread.
std::vector<DirectPeer> KeychainDirectPeerStore::readAll() {
    auto listed = keychain_.accounts(service_);
    // A service without items is an empty list, not an error.
    if (listed.status == KeychainStatus::itemNotFound) return {};
    if (listed.status != KeychainStatus::success) failWithStatus("Direct Keychain read failed: ", listed.status);
    const std::string prefix = std::string(toString(role_)) + ":";
    std::vector<DirectPeer> peers;
    for (const auto& itemAccount : listed.accounts) {
        if (!itemAccount.starts_with(prefix)) continue;
        auto found = keychain_.find(service_, itemAccount);
        if (found.status != KeychainStatus::success || !found.data) fail("Invalid direct Keychain item");
        std::optional<DirectPeer> peer = DirectPeer::decode(*found.data);
        // Rebuilding the account from the decoded id ties the record to its place: a record for
        // one device filed under another's account is refused.
        if (!peer || account(peer->id) != itemAccount) fail("Invalid direct Keychain item");
        peer->validate(role_);
        peers.push_back(std::move(*peer));
    }
    // Eight records pass; a ninth makes the read throw instead of returning a shortened list.
    if (peers.size() > maximumPeers) fail("Direct peer limit exceeded");
    std::sort(peers.begin(), peers.end(),
              [](const DirectPeer& a, const DirectPeer& b) { return uuidText(a.id) < uuidText(b.id); });
    return peers;
}

std::vector<DirectPeer> KeychainDirectPeerStore::all() {
    std::lock_guard guard(lock());
    return readAll();
}

void KeychainDirectPeerStore::save(const DirectPeer& peer) {
    // An invalid peer throws before the lock is taken or the keychain touched.
    peer.validate(role_);
    std::lock_guard guard(lock());
    auto stored = readAll();
    bool replaces = std::any_of(stored.begin(), stored.end(), [&](const DirectPeer& other) { return other.id == peer.id; });
    // With eight records stored, a known id can still be saved again; only a new one is refused.
    if (!replaces && stored.size() >= maximumPeers) fail("Direct peer limit reached");
    auto data = peer.encoded();
    const auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    // Updating first replaces a record in place, with no moment at which it is missing. The add
    // runs only when there was nothing to update.
    auto status = keychain_.update(service_, account(peer.id), data, accessibility);
    if (status == KeychainStatus::itemNotFound) status = keychain_.add(service_, account(peer.id), data, accessibility);
    if (status != KeychainStatus::success) failWithStatus("Direct Keychain save failed: ", status);
}

void KeychainDirectPeerStore::remove(const Uuid& id) {
    std::lock_guard guard(lock());
    auto status = keychain_.remove(service_, account(id));
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
        failWithStatus("Direct Keychain delete failed: ", status);
}

Uuid KeychainDirectPeerStore::hostIdentity() {
    if (role_ != DirectPeerRole::host) fail("Host identity requires host role");
    std::lock_guard guard(lock());
    auto found = keychain_.find(service_, identityAccount);
    if (found.status == KeychainStatus::success) {
        // An unreadable stored identity is an error and is not replaced, since a new one would
        // silently change who the host is.
        auto identity = identityIn(found);
        if (!identity) fail("Invalid direct host identity");
        return *identity;
    }
    if (found.status != KeychainStatus::itemNotFound) failWithStatus("Direct identity read failed: ", found.status);
    // The callback runs with the lock held, so it must not call a public method of any of these
    // stores. If it throws, nothing has been stored.
    Uuid chosen = legacyHostID_().value_or(randomUuid());
    auto added = keychain_.add(service_, identityAccount, bytesOf(uuidLowerText(chosen)),
                               KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (added == KeychainStatus::success) return chosen;
    // On a duplicate, the identity chosen here is dropped and the stored one is read back, so both
    // writers return the same value.
    if (added != KeychainStatus::duplicateItem) failWithStatus("Direct identity save failed: ", added);
    // Another writer stored an identity in between: that one is the identity.
    auto again = keychain_.find(service_, identityAccount);
    if (auto identity = identityIn(again)) return *identity;
    failWithStatus("Direct identity read failed: ", again.status);
}

}  // namespace kavri
