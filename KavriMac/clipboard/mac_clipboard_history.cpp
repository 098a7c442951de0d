#include "KavriMac/clipboard/mac_clipboard_history.hpp"

#include "KavriMac/clipboard/clip_history.hpp"
#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/wire/control.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace kavri {
namespace {

// The program's last own write to the pasteboard; main queue only, atomic to be plain about it.
std::atomic<std::int64_t> ownChangeCount{-1};

// Uniform in 1...2^52 from the system's secure random source.
std::uint64_t randomEpoch() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "random epoch");
        filled += static_cast<std::size_t>(got);
    }
    return (value & (MacClipboardHistory::maximumEpoch - 1)) + 1;
}

// White space and line breaks in the Unicode sense: an ideographic or no-break space is as
// blank as an ASCII one.
bool isBlank(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0x09 && c <= 0x0D) continue;
        if (c == 0x85) continue;
        auto category = u_charType(c);
        if (category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) continue;
        return false;
    }
    return true;
}

}  // namespace

MacClipboardHistory::MacClipboardHistory(std::shared_ptr<Queue> main, std::shared_ptr<Pasteboard> pasteboard,
                                         std::shared_ptr<Queue> pictures)
    : main_(std::move(main)),
      pasteboard_(std::move(pasteboard)),
      pictures_(pictures ? std::move(pictures) : ClipboardContext::sharedPicturesQueue()),
      epoch_(randomEpoch()) {}

void MacClipboardHistory::start(Deliver deliver, Push push) {
    main_->post([weak = weak_from_this(), deliver = std::move(deliver), push = std::move(push)] {
        auto self = weak.lock();
        if (!self || self->timer_) return;
        self->changeCount_ = self->pasteboard_->changeCount();
        self->timer_ = self->main_->every(interval, [weak, deliver, push] {
            if (auto self = weak.lock()) self->tick(deliver, push);
        });
    });
}

void MacClipboardHistory::tick(const Deliver& deliver, const Push& push) {
    auto count = pasteboard_->changeCount();
    if (count == changeCount_) return;
    changeCount_ = count;
    bool own = count == ownChangeCount.load();
    if (!own) {
        auto offer = MacClipboardPush::offer(*pasteboard_);
        if (offer.ready) {
            push(std::move(*offer.ready));
            return;
        }
        if (offer.tiff) {
            convert(std::move(*offer.tiff), count, push);
            return;
        }
    }
    if (auto text = recordable(*pasteboard_)) deliver(std::move(*text), own);
}

void MacClipboardHistory::convert(std::vector<std::uint8_t> tiff, std::int64_t change, const Push& push) {
    // Shared, so posting the work never copies the picture.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(tiff));
    pictures_->post([weak = weak_from_this(), main = main_, bytes, change, push] {
        auto converted = MacClipboardPush::fromTIFF(std::move(*bytes));
        if (!converted) return;
        auto item = std::make_shared<MacClipboardPush>(std::move(*converted));
        main->post([weak, item, change, push] {
            auto self = weak.lock();
            // A newer copy was seen meanwhile: this picture is no longer what the Mac holds.
            if (!self || self->changeCount_ != change) return;
            push(std::move(*item));
        });
    });
}

bool MacClipboardHistory::hasSkippedType(const Pasteboard& pasteboard) {
    auto types = pasteboard.types();
    return std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(skippedTypes.begin(), skippedTypes.end(), type) != skippedTypes.end();
    });
}

std::optional<std::string> MacClipboardHistory::recordable(const Pasteboard& pasteboard) {
    if (hasSkippedType(pasteboard)) return std::nullopt;
    auto text = pasteboard.string(PasteboardType::string);
    // The size first, so a huge text is never walked.
    if (!text || text->size() > maximumTextBytes || isBlank(*text)) return std::nullopt;
    return text;
}

std::optional<MacClipboardHistory::Item> MacClipboardHistory::record(const std::string& text) {
    if (!recording_) return std::nullopt;
    std::erase_if(items_, [&](const Item& item) { return item.text == text; });
    Item item{nextID_++, text};
    items_.push_back(item);
    if (items_.size() > ClipHistory::limit) {
        items_.erase(items_.begin(), items_.end() - static_cast<std::ptrdiff_t>(ClipHistory::limit));
    }
    return item;
}

void MacClipboardHistory::clear() {
    items_.clear();
    recording_ = false;
}

void MacClipboardHistory::resume() { recording_ = true; }

std::optional<std::string> MacClipboardHistory::text(std::uint64_t id) const {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
    if (found == items_.end()) return std::nullopt;
    return found->text;
}

MacClipboardHistory::Selection MacClipboardHistory::select(std::uint64_t id, std::optional<std::uint64_t> epoch,
                                                           Restore restore) {
    if (epoch && *epoch != epoch_) return Selection::goneSelection();
    auto found = text(id);
    if (!found) return Selection::goneSelection();
    if (restore) {
        restore(*found);
    } else {
        this->restore(*found);
    }
    return Selection::restored(MacClipboardPush::longText(*found));
}

void MacClipboardHistory::restore(const std::string& text) {
    main_->post([pasteboard = pasteboard_, text] {
        pasteboard->clearContents();
        pasteboard->setString(text, PasteboardType::string);
        markOwnWrite(*pasteboard);
    });
}

void MacClipboardHistory::markOwnWrite(const Pasteboard& pasteboard) { ownChangeCount.store(pasteboard.changeCount()); }

std::int64_t MacClipboardHistory::ownChange() { return ownChangeCount.load(); }

Control MacClipboardHistory::control(const Item& item, bool replay) const {
    auto preview = ClipHistory::preview(item.text, 2000);
    bool cut = preview.text.size() < item.text.size();
    return Control::historyItem(item.id, epoch_, replay, cut, std::move(preview.text));
}

}  // namespace kavri
