/*
 * Remembers removed devices as a short list in user defaults. A change loads the list, edits that
 * copy and writes it back whole, all under one lock, so two threads using the same instance cannot
 * lose each other's change. Loading replays the stored entries through the same removal step that
 * adds new ones.
 */
#include "KavriMac/direct/direct_removed_peer_store.hpp"

#include <algorithm>
#include <exception>

namespace kavri {

void DirectRemovedPeers::remove(const Uuid& id) {
    // Dropping an earlier entry first moves a repeated id to the newest end and keeps the list
    // free of duplicates.
    paired(id);
    ids.push_back(id);
    // With 17 entries the range covers just the first, the oldest.
    if (ids.size() > maximumEntries) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(maximumEntries));
}

void DirectRemovedPeers::paired(const Uuid& id) { std::erase(ids, id); }

bool DirectRemovedPeers::contains(const Uuid& id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

DirectRemovedPeerStore::DirectRemovedPeerStore(UserDefaults& defaults, std::string key)
    : defaults_(defaults), key_(std::move(key)) {}

bool DirectRemovedPeerStore::contains(const Uuid& id) {
    std::lock_guard guard(lock_);
    return load().contains(id);
}

void DirectRemovedPeerStore::remove(const Uuid& id) {
    std::lock_guard guard(lock_);
    auto peers = load();
    peers.remove(id);
    write(peers);
}

void DirectRemovedPeerStore::paired(const Uuid& id) {
    std::lock_guard guard(lock_);
    auto peers = load();
    peers.paired(id);
    // Taking a device off the list must not undo the pairing that asked for it; the list is
    // rewritten whole on its next change.
    try {
        write(peers);
    } catch (const std::exception&) {
    }
}

DirectRemovedPeers DirectRemovedPeerStore::load() const {
    DirectRemovedPeers peers;
    auto stored = defaults_.value(key_);
    if (!stored || !stored->is_array()) return peers;
    // One entry that is not a string discards the whole list, while a string that is not an
    // identifier is merely skipped below.
    for (const auto& entry : *stored)
        if (!entry.is_string()) return {};
    // Stored order is oldest first, so replaying it keeps the ages and trims any surplus from the
    // old end.
    for (const auto& entry : *stored)
        if (auto id = parseUuid(entry.get<std::string>())) peers.remove(*id);
    return peers;
}

void DirectRemovedPeerStore::write(const DirectRemovedPeers& peers) {
    auto array = nlohmann::json::array();
    for (const auto& id : peers.ids) array.push_back(uuidLowerText(id));
    defaults_.set(key_, std::move(array));
}

}  // namespace kavri
