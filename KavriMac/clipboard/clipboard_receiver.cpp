#include "KavriMac/clipboard/clipboard_receiver.hpp"

#include "KavriMac/clipboard/download_folder.hpp"
#include "KavriMac/clipboard/file_move.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"
#include "core/uuid_text.hpp"
#include "platform/workspace/user_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kavri {
namespace {

// The whole file, or none when it cannot be read or is larger than `limit`.
std::optional<std::vector<std::uint8_t>> readAll(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t read = 0;
    while (read < bytes.size()) {
        ssize_t got = ::read(file.get(), bytes.data() + read, bytes.size() - read);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        read += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace

ClipboardReceiver::ClipboardReceiver(Clipboard::Kind kind, std::int64_t total, ClipboardContext context,
                                     SaveFile saveFile, PublishFile publishFile)
    : kind_(std::move(kind)), total_(total), context_(std::move(context)), saveFile_(std::move(saveFile)),
      publishFile_(std::move(publishFile)) {
    if (total < 0 || total > Clipboard::maximumBytes) throw KavriError::invalid("Clipboard item too large");
    if (kind_.which() == Clipboard::Kind::Case::text && total > maximumTextBytes) {
        throw KavriError::invalid("Clipboard text too large");
    }
    if (!saveFile_) saveFile_ = &ClipboardReceiver::saveFile;
    if (!publishFile_) {
        publishFile_ = [pasteboard = context_.pasteboard](const std::filesystem::path& saved) {
            pasteboard->clearContents();
            pasteboard->writeItems({PasteboardItem::fileURL(saved)});
            MacClipboardHistory::markOwnWrite(*pasteboard);
        };
    }
    temporary_ = UserFolders::temporary() / ("kavri-clip-" + uuidText(randomUuid()));
    handle_ = UniqueFd(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!handle_) {
        temporaryGone_ = true;
        throw KavriError::invalid("Clipboard file unavailable");
    }
    // The umask can only narrow 0600, but say it outright.
    ::fchmod(handle_.get(), 0600);
}

ClipboardReceiver::~ClipboardReceiver() {
    // A receiver dropped on some unforeseen path still leaves nothing behind.
    handle_.reset();
    removeTemporary();
}

void ClipboardReceiver::append(std::span<const std::uint8_t> chunk) {
    if (static_cast<std::int64_t>(chunk.size()) > total_ - received_) {
        discard();
        throw KavriError::invalid("Clipboard item exceeds its size");
    }
    if (!handle_) throw KavriError::invalid("Clipboard file unavailable");
    reserveThrough(received_ + static_cast<std::int64_t>(chunk.size()));
    std::size_t written = 0;
    while (written < chunk.size()) {
        ssize_t count = ::write(handle_.get(), chunk.data() + written, chunk.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw std::system_error(count < 0 ? errno : EIO, std::generic_category(), "write clipboard item");
        written += static_cast<std::size_t>(count);
    }
    received_ += static_cast<std::int64_t>(chunk.size());
}

void ClipboardReceiver::reserveThrough(std::int64_t end) {
    // Space reserved a step at a time is booked once per step instead of page by page as the
    // writes land. Never past the total nor more than a step ahead of what arrived, so an
    // announced gigabyte holds only what it sends; the size stays that of the bytes written.
    // Where the reservation is refused the writes go on without it and report their own errors.
    if (!reserving_ || end <= reserved_) return;
    auto until = std::min(total_, end + reserveAhead);
    if (::fallocate(handle_.get(), FALLOC_FL_KEEP_SIZE, reserved_, until - reserved_) != 0) {
        reserving_ = false;
        return;
    }
    reserved_ = until;
}

void ClipboardReceiver::discard() {
    handle_.reset();
    removeTemporary();
}

void ClipboardReceiver::removeTemporary() {
    if (temporaryGone_) return;
    temporaryGone_ = true;
    ::unlink(temporary_.c_str());
}

void ClipboardReceiver::publish(Report report) {
    handle_.reset();
    auto self = shared_from_this();
    switch (kind_.which()) {
    case Clipboard::Kind::Case::file:
        context_.files->post([self, report = std::move(report)] { self->publishFile(report); });
        return;
    case Clipboard::Kind::Case::image:
        context_.picturesQueue()->post([self, report = std::move(report)] { self->publishImage(report); });
        return;
    case Clipboard::Kind::Case::text:
        break;
    }
    context_.main->post([self, report = std::move(report)] { self->publishText(report); });
}

void ClipboardReceiver::publishFile(const Report& report) {
    std::optional<std::filesystem::path> saved;
    try {
        saved = saveFile_(temporary_, kind_.value());
    } catch (const std::exception&) {
        saved.reset();
    }
    removeTemporary();
    context_.main->post([self = shared_from_this(), saved, report] {
        if (!saved) {
            report(L("파일을 저장하지 못했어요"));
            return;
        }
        self->publishFile_(*saved);
        report(L("Mac 클립보드에 %@을(를) 넣었어요 (다운로드/Kavri)", {saved->filename().string()}));
    });
}

void ClipboardReceiver::publishText(const Report& report) {
    auto bytes = readAll(temporary_, static_cast<std::size_t>(maximumTextBytes));
    auto text = bytes ? putText(*bytes) : L("텍스트를 읽지 못했어요");
    removeTemporary();
    report(text);
}

std::string ClipboardReceiver::putText(const std::vector<std::uint8_t>& bytes) {
    if (!Pasteboard::isText(bytes)) return L("텍스트를 읽지 못했어요");
    auto& pasteboard = *context_.pasteboard;
    pasteboard.clearContents();
    pasteboard.setString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         PasteboardType::string);
    MacClipboardHistory::markOwnWrite(pasteboard);
    return L("Mac 클립보드에 텍스트를 넣었어요");
}

void ClipboardReceiver::publishImage(const Report& report) {
    // The received bytes move into the item, and each representation is made from the one
    // decoded picture, so no more than a few copies of a large picture are alive at once. The
    // PNG is made before the TIFF: its encoder works in a zeroed buffer the size of the picture,
    // which then sits beside the picture alone rather than beside the picture and its TIFF.
    std::shared_ptr<PasteboardItem> item;
    if (auto bytes = readAll(temporary_, clipboardImageLimits.maximumBytes)) {
        if (auto image = BitmapImage::decode(*bytes, clipboardImageLimits)) {
            const auto& type = kind_.value();
            item = std::make_shared<PasteboardItem>();
            item->setData(type, std::move(*bytes));
            auto png = type != PasteboardType::png ? image->pngRepresentation() : std::nullopt;
            if (auto tiff = image->tiffRepresentation()) {
                image.reset();
                item->setData(PasteboardType::tiff, std::move(*tiff));
                if (png) item->setData(PasteboardType::png, std::move(*png));
            }
        }
    }
    removeTemporary();
    context_.main->post([self = shared_from_this(), item, report] {
        if (!item) {
            report(L("사진을 읽지 못했어요"));
            return;
        }
        // Moved, never copied: an initializer list would copy the whole picture here.
        std::vector<PasteboardItem> items;
        items.push_back(std::move(*item));
        auto& pasteboard = *self->context_.pasteboard;
        pasteboard.clearContents();
        pasteboard.writeItems(std::move(items));
        MacClipboardHistory::markOwnWrite(pasteboard);
        report(L("Mac 클립보드에 사진을 넣었어요"));
    });
}

std::filesystem::path ClipboardReceiver::saveFile(const std::filesystem::path& temporary, const std::string& name) {
    auto folder = Clipboard::Folder::prepare(UserFolders::downloads());
    std::filesystem::create_directories(folder);
    if (!std::filesystem::is_directory(folder)) {
        throw std::system_error(ENOTDIR, std::generic_category(), "create " + folder.string());
    }
    return moveWithoutReplacing(temporary, [&](int) { return unique(folder / name); });
}

std::filesystem::path ClipboardReceiver::unique(const std::filesystem::path& path) {
    if (!anythingAt(path)) return path;
    auto folder = path.parent_path();
    auto stem = path.stem().string();
    auto extension = path.extension().string();  // with its dot, or empty
    for (int number = 2; number <= 999; ++number) {
        auto candidate = folder / (stem + " " + std::to_string(number) + extension);
        if (!anythingAt(candidate)) return candidate;
    }
    // A name must still fit the file system's 255 bytes.
    auto fallback = uuidText(randomUuid());
    if (fallback.size() + extension.size() > 255) extension.clear();
    return folder / (fallback + extension);
}

}  // namespace kavri
