#pragma once

#include "KavriMac/direct/direct_peer.hpp"

#include <map>
#include <mutex>

namespace kavri {

// Peers in memory only, wherever a store is needed without the key store. Safe from any thread.
class MemoryDirectPeerStore final : public DirectPeerStoring {
public:
    static constexpr std::size_t maximumPeers = 8;

    explicit MemoryDirectPeerStore(DirectPeerRole role) : role_(role) {}

    // Sorted by the upper-case text of the id.
    std::vector<DirectPeer> all() override;
    // Throws "Invalid direct peer" or "Direct peer limit reached"; nothing changes then.
    void save(const DirectPeer& peer) override;
    void remove(const Uuid& id) override;

private:
    const DirectPeerRole role_;
    std::mutex lock_;
    std::map<std::string, DirectPeer> peers_;  // by upper-case id text
};

}  // namespace kavri
