/*
 * Answers the keychain calls from a map keyed by service and account. A status set through
 * setFailure is checked first in each interface call, so while it is set those calls neither read
 * nor change the map. The inspection calls item and count ignore it, so a test can confirm that a
 * failed call changed nothing. One mutex guards both the map and the failure.
 */
#include "platform/keychain/memory_keychain.hpp"

namespace kavri {

KeychainFindResult MemoryKeychain::find(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    if (failure_) return {*failure_, std::nullopt};
    auto found = items_.find({std::string(service), std::string(account)});
    if (found == items_.end()) return {KeychainStatus::itemNotFound, std::nullopt};
    // The data is copied out under the lock, so the result stays valid after a later update or
    // remove.
    return {KeychainStatus::success, found->second.data};
}

std::int32_t MemoryKeychain::add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                                 KeychainAccessibility accessibility) {
    std::lock_guard guard(lock_);
    if (failure_) return *failure_;
    // A set failure wins over the size check; data of exactly 1048576 bytes still passes, one byte
    // more gives parameterError.
    if (data.size() > maximumDataBytes) return KeychainStatus::parameterError;
    // try_emplace leaves an existing entry untouched, so a duplicate add changes neither its data
    // nor its accessibility.
    auto [position, inserted] =
        items_.try_emplace({std::string(service), std::string(account)}, Item{{data.begin(), data.end()}, accessibility});
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

std::int32_t MemoryKeychain::update(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data, KeychainAccessibility accessibility) {
    std::lock_guard guard(lock_);
    if (failure_) return *failure_;
    if (data.size() > maximumDataBytes) return KeychainStatus::parameterError;
    auto found = items_.find({std::string(service), std::string(account)});
    if (found == items_.end()) return KeychainStatus::itemNotFound;
    found->second = Item{{data.begin(), data.end()}, accessibility};
    return KeychainStatus::success;
}

std::int32_t MemoryKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    if (failure_) return *failure_;
    return items_.erase({std::string(service), std::string(account)}) == 1 ? KeychainStatus::success
                                                                           : KeychainStatus::itemNotFound;
}

KeychainAccountsResult MemoryKeychain::accounts(std::string_view service) {
    std::lock_guard guard(lock_);
    if (failure_) return {*failure_, {}};
    KeychainAccountsResult result;
    // The map sorts by service, then account, so the accounts come out in ascending order without
    // a separate sort.
    for (const auto& [key, item] : items_)
        if (key.first == service) result.accounts.push_back(key.second);
    result.status = result.accounts.empty() ? KeychainStatus::itemNotFound : KeychainStatus::success;
    return result;
}

// Passing nullopt brings back normal answers, with the items as they were.
void MemoryKeychain::setFailure(std::optional<std::int32_t> status) {
    std::lock_guard guard(lock_);
    failure_ = status;
}

std::optional<MemoryKeychain::Item> MemoryKeychain::item(std::string_view service, std::string_view account) const {
    std::lock_guard guard(lock_);
    auto found = items_.find({std::string(service), std::string(account)});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

std::size_t MemoryKeychain::count() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

}  // namespace kavri
