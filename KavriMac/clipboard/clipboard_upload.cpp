#include "KavriMac/clipboard/clipboard_upload.hpp"

#include "KavriMac/wire/control.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace kavri {
namespace {

KavriError unreadable() { return KavriError::invalid(L("파일을 끝까지 읽지 못했어요")); }

}  // namespace

void ClipboardUpload::check(std::int64_t total) {
    if (total < 1) throw KavriError::invalid(L("보낼 내용이 비어 있어요"));
    if (total > Clipboard::maximumBytes) throw KavriError::invalid(L("1GB보다 큰 항목은 보낼 수 없어요"));
}

ClipboardUpload::ClipboardUpload(Clipboard::Kind kind, Source source, std::uint64_t id)
    : kind_(std::move(kind)), id_(id) {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&source.value)) {
        total_ = static_cast<std::int64_t>(bytes->size());
        check(total_);
        data_ = std::move(*bytes);
        return;
    }
    const auto& path = std::get<std::filesystem::path>(source.value);
    auto files = ClipboardFiles::system();
    auto size = files.size(path);
    auto handle = files.open(path);
    check(size);
    total_ = size;
    handle_ = std::move(handle);
}

ClipboardUpload::ClipboardUpload(Clipboard::Kind kind, std::int64_t total, std::uint64_t id, UniqueFd handle)
    : kind_(std::move(kind)), total_(total), id_(id), handle_(std::move(handle)) {}

ClipboardUpload::~ClipboardUpload() = default;

void ClipboardUpload::open(Clipboard::Kind kind, std::filesystem::path file, std::uint64_t id, double timeout,
                           std::shared_ptr<Queue> on, ClipboardFiles filesystem, Completion completion) {
    // Read and written only on `on`, so the completion runs exactly once.
    struct State {
        bool completed = false;
        Completion completion;
        TimerHandle timer;
    };
    auto state = std::make_shared<State>();
    state->completion = std::move(completion);
    // Weak: the files work holds the state until its result is in, and a strong reference here
    // would tie the state and its own timer together for good.
    state->timer = on->after(timeout, [weak = std::weak_ptr<State>(state)] {
        auto state = weak.lock();
        if (!state || state->completed) return;
        state->completed = true;
        auto completion = std::move(state->completion);
        completion(Opened{nullptr, std::make_exception_ptr(unreadable())});
    });

    auto files = filesystem.queue;
    files->post([state, on, files, filesystem = std::move(filesystem), kind = std::move(kind), file = std::move(file),
                 id]() mutable {
        Opened result;
        try {
            if (!filesystem.isLocalAndPresent(file)) throw unreadable();
            auto size = filesystem.size(file);
            check(size);
            auto handle = filesystem.open(file);
            result.upload.reset(new ClipboardUpload(std::move(kind), size, id, std::move(handle)));
        } catch (...) {
            result.error = std::current_exception();
        }
        auto shared = std::make_shared<Opened>(std::move(result));
        on->post([state, files, shared] {
            if (state->completed) {
                // Too late: the file is closed where it was opened.
                files->post([shared] { shared->upload.reset(); });
                return;
            }
            state->completed = true;
            if (state->timer) state->timer->cancel();
            auto completion = std::move(state->completion);
            completion(std::move(*shared));
        });
    });
}

std::optional<std::span<const std::uint8_t>> ClipboardUpload::next() {
    if (sent_ >= total_) return std::nullopt;
    auto count = static_cast<std::size_t>(std::min(total_ - sent_, Clipboard::chunkBytes));
    std::span<const std::uint8_t> chunk;
    if (data_) {
        chunk = std::span<const std::uint8_t>(*data_).subspan(static_cast<std::size_t>(sent_), count);
    } else {
        buffer_.resize(count);
        std::size_t read = 0;
        while (read < count) {
            ssize_t got = ::read(handle_.get(), buffer_.data() + read, count - read);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::system_error(errno, std::generic_category(), "read clipboard file");
            if (got == 0) break;
            read += static_cast<std::size_t>(got);
        }
        chunk = std::span<const std::uint8_t>(buffer_).first(read);
    }
    if (chunk.empty()) throw unreadable();
    sent_ += static_cast<std::int64_t>(chunk.size());
    return chunk;
}

void ClipboardUpload::release(std::unique_ptr<ClipboardUpload> upload, Queue& queue) {
    if (!upload) return;
    std::shared_ptr<ClipboardUpload> released(std::move(upload));
    queue.post([released] {});
}

bool ClipboardUpload::accepts(const Control& control) const {
    if (control.inputSequence) return *control.inputSequence == id_;
    switch (Control::clipboardStepFromRaw(control.code).value_or(Control::ClipboardStep::begin)) {
    case Control::ClipboardStep::done:
        return endSent_ && (!control.byteCount || *control.byteCount == total_);
    case Control::ClipboardStep::progress:
        return sent_ >= control.byteCount.value_or(0);
    default:
        return true;
    }
}

}  // namespace kavri
