/*
 * Supplies the real file operations behind a replaceable set of functions, and the rule for which
 * files count as present. The operations report failures by throwing system errors, while the
 * presence check answers false.
 */
#include "KavriMac/clipboard/clipboard_files.hpp"

#include "core/asio_queue.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>

namespace kavri {

std::shared_ptr<Queue> ClipboardFiles::sharedQueue() {
    static auto queue = std::make_shared<AsioQueue>("orbitlane.kavri.clipboard-files");
    return queue;
}

bool ClipboardFiles::localAndPresent(const std::optional<FileResourceValues>& values) {
    if (!values || !values->isRegularFile || !values->volumeIsLocal) return false;
    // A cloud item can be listed while its contents are still remote, so its download status
    // decides.
    if (values->isUbiquitousItem) {
        return values->ubiquitousItemDownloadingStatus == FileResources::downloadingStatusCurrent;
    }
    return true;
}

ClipboardFiles ClipboardFiles::system() {
    ClipboardFiles files;
    files.size = [](const std::filesystem::path& path) -> std::int64_t {
        auto values = FileResources::read(path);
        // Unreadable values are reported as ENOENT whatever the cause; a file without a size
        // counts as 0 bytes.
        if (!values) throw std::system_error(ENOENT, std::generic_category(), "size " + path.string());
        return values->fileSize.value_or(0);
    };
    files.open = [](const std::filesystem::path& path) {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file) throw std::system_error(errno, std::generic_category(), "open " + path.string());
        return file;
    };
    files.isLocalAndPresent = [](const std::filesystem::path& path) { return localAndPresent(FileResources::read(path)); };
    files.queue = sharedQueue();
    return files;
}

}  // namespace kavri
