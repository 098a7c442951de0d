/*
 * Holds peers in a map keyed by id text, so listing them is a walk in key order. Callers receive
 * copies, which stay valid after later changes.
 */
#include "KavriMac/direct/memory_direct_peer_store.hpp"

#include "core/kavri_error.hpp"

namespace kavri {

std::vector<DirectPeer> MemoryDirectPeerStore::all() {
    std::lock_guard guard(lock_);
    std::vector<DirectPeer> peers;
    peers.reserve(peers_.size());
    for (const auto& [text, peer] : peers_) peers.push_back(peer);
    return peers;
}

void MemoryDirectPeerStore::save(const DirectPeer& peer) {
    peer.validate(role_);
    std::lock_guard guard(lock_);
    auto text = uuidText(peer.id);
    // A full store still accepts a new version of a peer it already holds.
    if (!peers_.contains(text) && peers_.size() >= maximumPeers) throw KavriError::invalid("Direct peer limit reached");
    peers_.insert_or_assign(std::move(text), peer);
}

void MemoryDirectPeerStore::remove(const Uuid& id) {
    std::lock_guard guard(lock_);
    // Erasing an absent id does nothing.
    peers_.erase(uuidText(id));
}

}  // namespace kavri
