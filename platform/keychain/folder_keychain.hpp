#pragma once

#include "platform/keychain/keychain.hpp"

#include <filesystem>
#include <mutex>

namespace kavri {

// Items as files in a private folder: the folder 0700, each item a file 0600 replaced
// atomically. A lock file in the folder orders changes between processes.
class FolderKeychain : public Keychain {
public:
    explicit FolderKeychain(std::filesystem::path folder);

    KeychainFindResult find(std::string_view service, std::string_view account) override;
    std::int32_t add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     KeychainAccessibility accessibility) override;
    std::int32_t update(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                        KeychainAccessibility accessibility) override;
    std::int32_t remove(std::string_view service, std::string_view account) override;
    KeychainAccountsResult accounts(std::string_view service) override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::int32_t write(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                       KeychainAccessibility accessibility, bool create);

    std::filesystem::path folder_;
    std::mutex lock_;
};

}  // namespace kavri
