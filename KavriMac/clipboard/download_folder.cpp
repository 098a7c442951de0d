#include "KavriMac/clipboard/download_folder.hpp"

#include "KavriMac/clipboard/file_move.hpp"

#include <cstdio>
#include <fcntl.h>

namespace kavri {
namespace {

bool existsAsFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

}  // namespace

Clipboard::Folder::Plan Clipboard::Folder::plan(const std::filesystem::path& downloads, bool currentExists,
                                                const std::vector<bool>& legacyIsFolder) {
    Plan result{downloads / name, std::nullopt};
    if (currentExists) return result;
    for (std::size_t index = 0; index < std::size(legacyNames) && index < legacyIsFolder.size(); ++index) {
        if (legacyIsFolder[index]) {
            result.move = downloads / legacyNames[index];
            break;
        }
    }
    return result;
}

std::filesystem::path Clipboard::Folder::prepare(const std::filesystem::path& downloads) {
    std::vector<bool> legacy;
    for (auto legacyName : legacyNames) legacy.push_back(existsAsFolder(downloads / legacyName));
    auto target = plan(downloads, anythingAt(downloads / name), legacy);
    if (target.move) {
        // Never over something that appeared in the meantime; a failure leaves both as they were.
        ::renameat2(AT_FDCWD, target.move->c_str(), AT_FDCWD, target.target.c_str(), RENAME_NOREPLACE);
    }
    return target.target;
}

}  // namespace kavri
