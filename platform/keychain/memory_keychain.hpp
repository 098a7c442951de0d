/*
 * Declares a key store that lives in one object's map, with a failure that can be switched on and
 * extra calls for looking inside; separate objects share no items.
 */
#pragma once

#include "platform/keychain/keychain.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace kavri {

// Items in memory, for tests. `setFailure` makes every call answer that status.
class MemoryKeychain : public Keychain {
public:
    // Holds what add or update last stored for a key; unlike the result of find, it includes the
    // accessibility.
    struct Item {
        std::vector<std::uint8_t> data;
        KeychainAccessibility accessibility;
    };

    KeychainFindResult find(std::string_view service, std::string_view account) override;
    std::int32_t add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     KeychainAccessibility accessibility) override;
    std::int32_t update(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                        KeychainAccessibility accessibility) override;
    std::int32_t remove(std::string_view service, std::string_view account) override;
    KeychainAccountsResult accounts(std::string_view service) override;

    void setFailure(std::optional<std::int32_t> status);
    // Works even while a failure is set, and gives a copy, or none when the item is absent.
    std::optional<Item> item(std::string_view service, std::string_view account) const;
    std::size_t count() const;

private:
    using Key = std::pair<std::string, std::string>;

    // Mutable so that the const calls item and count can lock it.
    mutable std::mutex lock_;
    std::map<Key, Item> items_;
    std::optional<std::int32_t> failure_;
};

}  // namespace kavri
