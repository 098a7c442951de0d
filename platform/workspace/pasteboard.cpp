/*
 * Keeps a pasteboard in memory as an ordered list of items, each a list of typed byte strings, and
 * turns file paths into percent-encoded URLs and back. Writers store bytes as given; checks happen
 * on reading, when text must be valid UTF-8 and a file URL must decode to an absolute path. One
 * mutex per pasteboard guards its items and change count, and the items themselves do no locking.
 */
#include "platform/workspace/pasteboard.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace kavri {
namespace {

// Change counts never repeat within a process, across pasteboards too, as the system's do
// within a login session; a remembered count can then never match a different copy.
std::int64_t freshBase() {
    // Each pasteboard gets a block of 1,048,576 counts: the first starts at 1, the next at
    // 1,048,577. The blocks stay apart while a pasteboard makes fewer changes than that.
    static std::atomic<std::int64_t> next{1};
    return next.fetch_add(1 << 20);
}

// Works byte by byte, so a space becomes %20 and the two-byte UTF-8 letter C3 A9 becomes %C3%A9.
// The percent sign is not in the kept set and turns into %25, which lets filePath() restore it.
std::string percentEncoded(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::optional<std::filesystem::path> filePath(const std::vector<std::uint8_t>& url) {
    std::string_view text(reinterpret_cast<const char*>(url.data()), url.size());
    constexpr std::string_view scheme = "file://";
    if (!text.starts_with(scheme)) return std::nullopt;
    text.remove_prefix(scheme.size());
    std::string path;
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        // A percent sign without two hex digits after it is kept as it stands. For %2F the digits
        // give 2 * 16 + 15 = 47, a slash.
        if (text[at] == '%' && at + 2 < text.size() && isHex(text[at + 1]) && isHex(text[at + 2])) {
            auto digit = [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
            };
            path += static_cast<char>(digit(text[at + 1]) * 16 + digit(text[at + 2]));
            at += 2;
        } else {
            path += text[at];
        }
    }
    // An encoded NUL would make the system see a shorter path than the URL names.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace

// A replaced type keeps its place in the order; a new one goes last.
void PasteboardItem::setData(std::string_view type, std::vector<std::uint8_t> bytes) {
    for (auto& [name, value] : representations_) {
        if (name == type) {
            value = std::move(bytes);
            return;
        }
    }
    representations_.emplace_back(std::string(type), std::move(bytes));
}

void PasteboardItem::setString(std::string_view type, std::string_view text) {
    setData(type, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The pointer leads into this item and holds only until its representations change. Null means the
// type is absent, while a type set without bytes gives an empty vector.
const std::vector<std::uint8_t>* PasteboardItem::data(std::string_view type) const {
    for (const auto& [name, value] : representations_) {
        if (name == type) return &value;
    }
    return nullptr;
}

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> names;
    for (const auto& representation : representations_) names.push_back(representation.first);
    return names;
}

PasteboardItem PasteboardItem::fileURL(const std::filesystem::path& path) {
    PasteboardItem item;
    item.setString(PasteboardType::fileURL, "file://" + percentEncoded(path.string()));
    return item;
}

bool Pasteboard::isText(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto lead = bytes[at];
        // The lead byte's top bits give the length; a continuation byte in lead position gives 0
        // and is refused.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > bytes.size()) return false;
        // The mask keeps the lead's payload bits. E2 82 AC has length 3, so 0x7F >> 3 leaves 2,
        // and the two following bytes build 0x20AC.
        std::uint32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t index = 1; index < length; ++index) {
            if ((bytes[at + index] & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (bytes[at + index] & 0x3F);
        }
        // Indexed by length: C0 80 decodes to 0, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
        at += length;
    }
    return true;
}

std::shared_ptr<Pasteboard> Pasteboard::general() {
    static auto general = std::make_shared<SimulatedPasteboard>();
    return general;
}

SimulatedPasteboard::SimulatedPasteboard() : changeCount_(freshBase()) {}

std::int64_t SimulatedPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::vector<std::string> SimulatedPasteboard::types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& item : items_) {
        for (auto& type : item.types()) {
            if (std::find(names.begin(), names.end(), type) == names.end()) names.push_back(std::move(type));
        }
    }
    return names;
}

std::optional<std::string> SimulatedPasteboard::string(std::string_view type) const {
    std::lock_guard lock(mutex_);
    // Only the first item is asked, unlike data(), which takes the first item that has the type.
    if (items_.empty()) return std::nullopt;
    const auto* bytes = items_.front().data(type);
    if (!bytes || !isText(*bytes)) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> SimulatedPasteboard::data(std::string_view type) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        if (const auto* bytes = item.data(type)) return *bytes;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> SimulatedPasteboard::fileURLs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> paths;
    for (const auto& item : items_) {
        const auto* url = item.data(PasteboardType::fileURL);
        if (!url) continue;
        if (auto path = filePath(*url)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::int64_t SimulatedPasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    items_.clear();
    return ++changeCount_;
}

bool SimulatedPasteboard::setString(std::string_view text, std::string_view type) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) items_.emplace_back();
    items_.front().setString(type, text);
    return true;
}

bool SimulatedPasteboard::setData(std::span<const std::uint8_t> bytes, std::string_view type) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) items_.emplace_back();
    items_.front().setData(type, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return true;
}

bool SimulatedPasteboard::writeItems(std::vector<PasteboardItem> items) {
    std::lock_guard lock(mutex_);
    for (auto& item : items) items_.push_back(std::move(item));
    return true;
}

// Contents and count change under one lock, so no other thread gets in between the two.
std::int64_t SimulatedPasteboard::copy(std::vector<PasteboardItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    return ++changeCount_;
}

std::int64_t SimulatedPasteboard::copyText(std::string_view text, std::vector<std::string> extraTypes) {
    PasteboardItem item;
    item.setString(PasteboardType::string, text);
    // Extra types carry no bytes: they show up in types(), and data() gives an empty vector for
    // them. One equal to the text type would empty the text.
    for (const auto& type : extraTypes) item.setData(type, {});
    return copy({std::move(item)});
}

std::vector<PasteboardItem> SimulatedPasteboard::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

}  // namespace kavri
