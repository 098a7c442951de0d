/*
 * Collects one clipboard item in a newly created file. The constructor checks the announced size
 * and opens the file, append() adds blobs in the order they arrive, and finish() or discard() ends
 * the transfer. The running byte count decides whether finish() hands over the path or removes the
 * file.
 */
#include "KavriMac/device/session/clipboard_download.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/kavri_error.hpp"
#include "core/uuid_text.hpp"
#include "platform/workspace/user_folders.hpp"

namespace kavri {

ClipboardDownload::ClipboardDownload(Clipboard::Kind kind, std::int64_t total, std::uint64_t id,
                                     std::filesystem::path folder)
    : kind_(std::move(kind)), total_(total), id_(id) {
    // Both size checks come before the open, so a refused item leaves no file behind.
    if (total < 1 || total > Clipboard::maximumBytes) throw KavriError::invalid("Clipboard item too large");
    if (kind_.which() == Clipboard::Kind::Case::text && total > maximumTextBytes)
        throw KavriError::invalid("Clipboard text too large");
    if (folder.empty()) folder = UserFolders::temporary();
    file_ = folder / ("kavri-push-" + uuidText(randomUuid()));
    // A fresh name, never an existing file or a link another process placed there.
    handle_ = UniqueFd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!handle_) throw KavriError::invalid("Clipboard file unavailable");
    // The umask can only narrow 0600, but say it outright.
    ::fchmod(handle_.get(), 0600);
}

void ClipboardDownload::append(std::span<const std::uint8_t> data) {
    // Compares with the room left instead of adding to received_, which cannot overflow because
    // received_ stays between 0 and total_.
    if (static_cast<std::int64_t>(data.size()) > total_ - received_)
        throw KavriError::invalid("Clipboard item exceeds its size");
    if (!handle_) throw KavriError::invalid("Clipboard file unavailable");
    std::size_t written = 0;
    // write() may take fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // after the bytes already written.
    while (written < data.size()) {
        ssize_t count = ::write(handle_.get(), data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0)
            throw std::system_error(count < 0 ? errno : EIO, std::generic_category(), "write clipboard push");
        written += static_cast<std::size_t>(count);
    }
    // Counted only once the whole blob is written; a write that throws leaves the count unchanged.
    received_ += static_cast<std::int64_t>(data.size());
}

std::optional<std::filesystem::path> ClipboardDownload::finish() {
    handle_.reset();
    if (received_ == total_) return file_;
    ::unlink(file_.c_str());
    return std::nullopt;
}

void ClipboardDownload::discard() {
    handle_.reset();
    ::unlink(file_.c_str());
}

}  // namespace kavri
