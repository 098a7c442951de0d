/*
 * Gathers what the file system says of a path, then lays test marks over it. The marks live in one
 * process-wide store behind a mutex, which the simulate calls fill, read() consults and
 * resetSimulation() empties. The backup mark is separate: it is written to the file itself.
 */
#include "platform/workspace/file_resources.hpp"

#include <sys/xattr.h>

#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace kavri {
namespace {

struct Simulation {
    std::mutex mutex;
    std::set<std::filesystem::path> networkVolumes;
    std::map<std::filesystem::path, std::optional<std::string>> cloudItems;
};

Simulation& simulation() {
    static Simulation shared;
    return shared;
}

bool isNetworkFileSystem(long type) {
    // Where long has 32 bits, a type such as 0xFF534D42 arrives negative, and the cast turns it
    // back into the constant. A type not listed counts as local.
    switch (static_cast<unsigned long>(type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
        return true;
    default:
        return false;
    }
}

// Compares whole path components, not characters: /net/a contains /net/a/b and itself, but not
// /net/ab.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

}  // namespace

std::optional<FileResourceValues> FileResources::read(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    FileResourceValues values;
    values.isRegularFile = S_ISREG(info.st_mode);
    if (values.isRegularFile) values.fileSize = static_cast<std::int64_t>(info.st_size);
    struct statfs volume {};
    // A volume that cannot be queried is reported as not local.
    values.volumeIsLocal = ::statfs(path.c_str(), &volume) == 0 && !isNetworkFileSystem(volume.f_type);

    // The same steps are applied when a mark is stored, so /a/./b finds a mark made for /a/b.
    // Links are not resolved.
    auto absolute = std::filesystem::absolute(path).lexically_normal();
    auto& shared = simulation();
    std::lock_guard lock(shared.mutex);
    for (const auto& folder : shared.networkVolumes) {
        if (isInside(absolute, folder)) values.volumeIsLocal = false;
    }
    // A marked item may carry no status, so the flag is set apart from it.
    if (auto cloud = shared.cloudItems.find(absolute); cloud != shared.cloudItems.end()) {
        values.isUbiquitousItem = true;
        values.ubiquitousItemDownloadingStatus = cloud->second;
    }
    return values;
}

void FileResources::simulateNetworkVolume(const std::filesystem::path& folder) {
    auto& shared = simulation();
    std::lock_guard lock(shared.mutex);
    shared.networkVolumes.insert(std::filesystem::absolute(folder).lexically_normal());
}

void FileResources::simulateCloudItem(const std::filesystem::path& file, std::optional<std::string> downloadingStatus) {
    auto& shared = simulation();
    std::lock_guard lock(shared.mutex);
    shared.cloudItems[std::filesystem::absolute(file).lexically_normal()] = std::move(downloadingStatus);
}

void FileResources::resetSimulation() {
    auto& shared = simulation();
    std::lock_guard lock(shared.mutex);
    shared.networkVolumes.clear();
    shared.cloudItems.clear();
}

bool FileResources::excludeFromBackup(const std::filesystem::path& path) {
    // An extended attribute stands in for the platform's backup exclusion.
    const char flag = 1;
    // With flags of 0 the attribute is created or overwritten, so an earlier mark is no reason to
    // fail.
    return ::setxattr(path.c_str(), "user.kavri.exclude-from-backup", &flag, 1, 0) == 0;
}

}  // namespace kavri
