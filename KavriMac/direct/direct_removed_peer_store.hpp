#pragma once

#include "core/uuid_text.hpp"
#include "platform/defaults/user_defaults.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace kavri {

// Removed device identifiers, oldest first, without duplicates, the newest 16 at most.
struct DirectRemovedPeers {
    static constexpr std::size_t maximumEntries = 16;

    std::vector<Uuid> ids;

    void remove(const Uuid& id);
    void paired(const Uuid& id);
    bool contains(const Uuid& id) const;
};

// The removed-device list kept in user defaults, as lower-case identifier texts. Every call
// loads afresh under the instance's lock; changes are written back at once.
class DirectRemovedPeerStore {
public:
    static constexpr const char* defaultKey = "directRemovedPeers.v1";

    // `defaults` must outlive the store.
    explicit DirectRemovedPeerStore(UserDefaults& defaults = UserDefaults::standard(), std::string key = defaultKey);

    bool contains(const Uuid& id);
    void remove(const Uuid& id);
    // Takes `id` off the list; never fails.
    void paired(const Uuid& id);

private:
    DirectRemovedPeers load() const;
    void write(const DirectRemovedPeers& peers);

    UserDefaults& defaults_;
    const std::string key_;
    std::mutex lock_;
};

}  // namespace kavri
