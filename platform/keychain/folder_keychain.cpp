/*
 * Keeps each secret as a JSON file whose name is a hash of its service and account, so a lookup
 * goes straight from names to path without an index. Finding, listing, writing and removing all
 * take the object's mutex and have prepareFolder check the directory before touching items.
 * Changes also hold a FolderLock, taken after that check because the lock file lives inside the
 * folder; reads go without it and rely on files being replaced whole. The names are stored in the
 * file too, which lets accounts list them and lets reads reject a file that does not match its
 * name.
 */
#include "platform/keychain/folder_keychain.hpp"

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/regular_file.hpp"
#include "core/strict_json.hpp"
#include "core/unique_fd.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri {
namespace {

// An item file holds its names, accessibility and Base64 data; the largest data grows by a
// third in Base64, so this bounds every file this store writes.
constexpr std::size_t maximumFileBytes = 2 * Keychain::maximumDataBytes;

// The file of an item: SHA-256 of its length-prefixed names, so any service and account map to
// one safe name inside the folder.
std::string fileName(std::string_view service, std::string_view account) {
    // Each part is preceded by its length as eight bytes, highest first, so the boundary between
    // the names counts: ("ab", "c") and ("a", "bc") would otherwise both hash "abc". Changing this
    // layout would orphan the files already stored.
    std::string input;
    for (auto part : {service, account}) {
        auto size = static_cast<std::uint64_t>(part.size());
        for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<char>((size >> shift) & 0xff));
        input.append(part);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    return hexLower(std::span<const std::uint8_t>(digest, length)) + ".item";
}

// Makes the folder (and missing parents) and insists that it is our own private directory.
bool prepareFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!folder.parent_path().empty()) std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // Unlike stat, lstat reports a symbolic link itself, so a link standing in for the folder is
    // refused rather than followed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // Covers a folder that already existed with other rights, say 0755, and one whose mode the
    // umask cut down at mkdir.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// Holds the folder's lock file locked for one change.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : file_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        // Waits until any other holder lets go. If locking fails the descriptor is dropped, so the
        // bool test below covers both a failed open and a failed lock.
        if (file_ && ::flock(file_.get(), LOCK_EX) != 0) file_.reset();
    }
    explicit operator bool() const { return static_cast<bool>(file_); }

private:
    UniqueFd file_;  // closing releases the lock
};

struct StoredItem {
    std::vector<std::uint8_t> data;
};

// The account of an item file of `service`, or none for another service's file or one that is
// not ours.
std::optional<std::string> accountOf(const std::filesystem::path& path, std::string_view service) {
    auto file = readRegularFile(path, maximumFileBytes);
    // Any status but read makes the file count as not ours, so accounts skips one bad entry
    // instead of failing.
    if (file.status != RegularFileRead::Status::read) return std::nullopt;
    try {
        auto json = StrictJson::parseDocument<nlohmann::json>(file.bytes);
        if (!json.is_object() || !json.contains("service") || !json.contains("account") || !json["service"].is_string() ||
            !json["account"].is_string() || json["service"].get<std::string>() != service)
            return std::nullopt;
        auto account = json["account"].get<std::string>();
        // Only a file under its own name is the item; a copy elsewhere is not.
        if (path.filename() != fileName(service, account)) return std::nullopt;
        return account;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Reads an item file: itemNotFound when absent, decodeError when it is not one of ours.
std::int32_t readItem(const std::filesystem::path& path, std::string_view service, std::string_view account,
                      StoredItem& item) {
    auto file = readRegularFile(path, maximumFileBytes);
    switch (file.status) {
    case RegularFileRead::Status::read:
        break;
    case RegularFileRead::Status::missing:
        return KeychainStatus::itemNotFound;
    case RegularFileRead::Status::notRegular:
        return KeychainStatus::decodeError;
    case RegularFileRead::Status::failed:
        return KeychainStatus::ioError;
    }
    nlohmann::json json;
    try {
        json = StrictJson::parseDocument<nlohmann::json>(file.bytes);
    } catch (const nlohmann::json::exception&) {
        return KeychainStatus::decodeError;
    }
    if (!json.is_object() || !json.contains("service") || !json.contains("account") || !json.contains("data") ||
        !json["service"].is_string() || !json["account"].is_string() || !json["data"].is_string())
        return KeychainStatus::decodeError;
    // The path came from a hash of these names, so a mismatch means the content belongs to another
    // item, such as a file copied over this name; it is reported as decodeError, not as absent.
    if (json["service"].get<std::string>() != service || json["account"].get<std::string>() != account)
        return KeychainStatus::decodeError;
    auto data = Base64::decode(json["data"].get<std::string>());
    if (!data) return KeychainStatus::decodeError;
    item.data = std::move(*data);
    return KeychainStatus::success;
}

std::filesystem::path homeFolder() {
    // An empty HOME counts as unset and falls through to the user database; the root is the last
    // resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

// The text is written into item files, so changing it affects stored data;
// keychainAccessibilityFromString must accept the same two spellings.
std::string_view toString(KeychainAccessibility accessibility) {
    return accessibility == KeychainAccessibility::afterFirstUnlock ? "afterFirstUnlock"
                                                                    : "afterFirstUnlockThisDeviceOnly";
}

std::optional<KeychainAccessibility> keychainAccessibilityFromString(std::string_view text) {
    if (text == "afterFirstUnlock") return KeychainAccessibility::afterFirstUnlock;
    if (text == "afterFirstUnlockThisDeviceOnly") return KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    return std::nullopt;
}

Keychain& Keychain::system() {
    // Built on the first call, so a later change of HOME does not move the store.
    static FolderKeychain keychain(homeFolder() / "Library" / "Keychains" / "kavri");
    return keychain;
}

FolderKeychain::FolderKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}

KeychainFindResult FolderKeychain::find(std::string_view service, std::string_view account) {
    // No FolderLock is taken here: a writer in another process swaps in a finished file, so a read
    // sees the old item or the new one, not a mix.
    std::lock_guard guard(lock_);
    if (!prepareFolder(folder_)) return {KeychainStatus::ioError, std::nullopt};
    StoredItem item;
    auto status = readItem(folder_ / fileName(service, account), service, account, item);
    if (status != KeychainStatus::success) return {status, std::nullopt};
    return {status, std::move(item.data)};
}

std::int32_t FolderKeychain::add(std::string_view service, std::string_view account,
                                 std::span<const std::uint8_t> data, KeychainAccessibility accessibility) {
    return write(service, account, data, accessibility, true);
}

std::int32_t FolderKeychain::update(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data, KeychainAccessibility accessibility) {
    return write(service, account, data, accessibility, false);
}

// Shared by add and update, which differ only in create: it decides whether an existing file or a
// missing one is the error.
std::int32_t FolderKeychain::write(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data, KeychainAccessibility accessibility,
                                   bool create) {
    if (data.size() > maximumDataBytes) return KeychainStatus::parameterError;
    std::lock_guard guard(lock_);
    if (!prepareFolder(folder_)) return KeychainStatus::ioError;
    // Held until return, so the existence test and the write below act as one step for other
    // processes using this lock; without it two adds could both find no file and both succeed.
    FolderLock folderLock(folder_);
    if (!folderLock) return KeychainStatus::ioError;
    auto path = folder_ / fileName(service, account);
    struct stat info {};
    bool exists = ::lstat(path.c_str(), &info) == 0;
    // errno still holds lstat's reason; anything but a missing file leaves existence unknown, so
    // nothing is written.
    if (!exists && errno != ENOENT) return KeychainStatus::ioError;
    if (create && exists) return KeychainStatus::duplicateItem;
    if (!create && !exists) return KeychainStatus::itemNotFound;
    nlohmann::ordered_json json;
    json["service"] = std::string(service);
    json["account"] = std::string(account);
    json["accessibility"] = toString(accessibility);
    json["data"] = Base64::encode(data);
    try {
        writeFileAtomically(path, std::string_view(json.dump()), 0600);
    } catch (const std::system_error&) {
        return KeychainStatus::ioError;
    }
    return KeychainStatus::success;
}

KeychainAccountsResult FolderKeychain::accounts(std::string_view service) {
    std::lock_guard guard(lock_);
    if (!prepareFolder(folder_)) return {KeychainStatus::ioError, {}};
    KeychainAccountsResult result;
    std::error_code error;
    // The error-code forms report directory failures without throwing; the loop stops on one and
    // the check after it discards the partial list.
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        // By the path rules ".lock" has no extension, as its only dot leads the name, so the lock
        // file is skipped here.
        if (entry->path().extension() != ".item") continue;
        if (auto account = accountOf(entry->path(), service)) result.accounts.push_back(std::move(*account));
    }
    if (error) return {KeychainStatus::ioError, {}};
    // Directory order is unspecified; sorting gives callers a stable order.
    std::sort(result.accounts.begin(), result.accounts.end());
    result.status = result.accounts.empty() ? KeychainStatus::itemNotFound : KeychainStatus::success;
    return result;
}

std::int32_t FolderKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    if (!prepareFolder(folder_)) return KeychainStatus::ioError;
    FolderLock folderLock(folder_);
    if (!folderLock) return KeychainStatus::ioError;
    if (::unlink((folder_ / fileName(service, account)).c_str()) == 0) return KeychainStatus::success;
    return errno == ENOENT ? KeychainStatus::itemNotFound : KeychainStatus::ioError;
}

}  // namespace kavri
