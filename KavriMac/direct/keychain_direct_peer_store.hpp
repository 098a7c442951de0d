#pragma once

#include "KavriMac/direct/direct_peer.hpp"
#include "platform/keychain/keychain.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// Direct peers and the host's direct identity as key-store items of one service: a record's
// JSON under "<role>:<lower-case id>", the identity's text under "identity:host". Nothing is
// cached; every call reads the store again under one lock that all instances share.
class KeychainDirectPeerStore final : public DirectPeerStoring {
public:
    static constexpr std::string_view defaultService = "orbitlane.kavri.direct.v1";
    static constexpr std::size_t maximumPeers = 8;
    // May throw; nothing means no identity to adopt.
    using LegacyHostID = std::function<std::optional<Uuid>()>;

    // The legacy identity is the id of the host's session pairing record. `keychain` must
    // outlive the store.
    explicit KeychainDirectPeerStore(DirectPeerRole role, std::string service = std::string(defaultService),
                                     Keychain& keychain = Keychain::system());
    KeychainDirectPeerStore(DirectPeerRole role, std::string service, LegacyHostID legacyHostID,
                            Keychain& keychain = Keychain::system());

    // Every record of this role, sorted by the upper-case id text.
    std::vector<DirectPeer> all() override;
    void save(const DirectPeer& peer) override;
    // Removing an absent record succeeds.
    void remove(const Uuid& id) override;
    // Created on first use from the legacy identity or at random; never changes afterwards.
    Uuid hostIdentity();

private:
    static std::mutex& lock();
    std::string account(const Uuid& id) const;
    std::vector<DirectPeer> readAll();

    const DirectPeerRole role_;
    const std::string service_;
    const LegacyHostID legacyHostID_;
    Keychain& keychain_;
};

}  // namespace kavri
