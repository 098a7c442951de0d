#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// The platform's numeric results of key-store calls.
struct KeychainStatus {
    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t ioError = -36;
    static constexpr std::int32_t parameterError = -50;
    static constexpr std::int32_t duplicateItem = -25299;
    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t decodeError = -26275;
};

enum class KeychainAccessibility { afterFirstUnlock, afterFirstUnlockThisDeviceOnly };

std::string_view toString(KeychainAccessibility accessibility);
std::optional<KeychainAccessibility> keychainAccessibilityFromString(std::string_view text);

struct KeychainAccountsResult {
    std::int32_t status = KeychainStatus::itemNotFound;
    std::vector<std::string> accounts;  // with success
};

struct KeychainFindResult {
    std::int32_t status = KeychainStatus::itemNotFound;
    std::optional<std::vector<std::uint8_t>> data;  // with success
};

// Generic-password items, one per (service, account). Calls are synchronous on the caller's
// thread and safe from several threads. Item data is a secret: it is never logged.
class Keychain {
public:
    // Largest item data; bigger adds and updates give parameterError.
    static constexpr std::size_t maximumDataBytes = 1 << 20;

    virtual ~Keychain() = default;

    virtual KeychainFindResult find(std::string_view service, std::string_view account) = 0;
    // duplicateItem when the item exists.
    virtual std::int32_t add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                             KeychainAccessibility accessibility) = 0;
    // itemNotFound when it does not.
    virtual std::int32_t update(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                                KeychainAccessibility accessibility) = 0;
    // The accounts of every item of `service`; itemNotFound when it has none.
    virtual KeychainAccountsResult accounts(std::string_view service) = 0;
    // itemNotFound when it does not exist.
    virtual std::int32_t remove(std::string_view service, std::string_view account) = 0;

    // The user's key store: a private folder under the home folder.
    static Keychain& system();
};

}  // namespace kavri
