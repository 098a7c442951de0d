/*
 * Converts clipboard kinds to and from their descriptor text and cleans received file names.
 * Parsing a file descriptor runs its name through safeName, which takes the last path component,
 * drops unwanted characters, trims the ends and then cuts by characters and by bytes. A descriptor
 * that fits no form, or whose name cleans to nothing, gives no kind.
 */
#include "KavriMac/wire/clipboard.hpp"

#include "KavriMac/wire/grapheme_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kavri {
namespace {

constexpr std::size_t maximumNameCharacters = 120;
// File systems allow 255 bytes per name; the rest leaves room for a " 999" clash suffix.
constexpr std::size_t maximumNameBytes = 240;
constexpr std::size_t maximumTypeCharacters = 128;

// Trailing slashes go first, so "a/b//" gives "b" and not an empty component.
std::string_view lastComponent(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (name == "/") return name;  // removed with the other separators below
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Format characters include invisible ones such as text-direction overrides, which could make a
// name read differently from what it is.
bool isRemoved(UChar32 c) {
    auto category = u_charType(c);
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || c == '/' || c == ':';
}

// Dots are trimmed too, so ".." becomes empty and ".profile" becomes "profile".
bool isTrimmed(UChar32 c) { return u_charType(c) == U_SPACE_SEPARATOR || c == '\t' || c == '.' || c == ' '; }

// Keeps a cut name's extension: only the stem is shortened, unless the extension alone is too long.
std::string cutToBytes(const std::string& name) {
    if (name.size() <= maximumNameBytes) return name;
    auto dot = name.rfind('.');
    // An extension counts up to 60 bytes with its dot. For a 304-byte name ending in ".txt", the
    // stem may keep at most 240 - 4 = 236 bytes.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= maximumNameBytes / 4) {
        auto extension = name.substr(dot);
        auto stem = GraphemeText::prefixWithinBytes(std::string_view(name).substr(0, dot),
                                                    maximumNameBytes - extension.size());
        // The stem is empty when not even its first character fits; the whole name is then cut
        // instead.
        if (!stem.empty()) return stem + extension;
    }
    return GraphemeText::prefixWithinBytes(name, maximumNameBytes);
}

}  // namespace

std::optional<Clipboard::Kind> Clipboard::Kind::fromDescriptor(std::string_view descriptor) {
    if (descriptor == "text") return text();
    constexpr std::string_view imagePrefix = "image:";
    constexpr std::string_view filePrefix = "file:";
    if (descriptor.starts_with(imagePrefix)) {
        auto rest = descriptor.substr(imagePrefix.size());
        // Bounded by bytes first, so a long text is never walked character by character.
        if (rest.empty() || rest.size() > maximumTypeCharacters * 64) return std::nullopt;
        if (GraphemeText::count(rest) > maximumTypeCharacters) return std::nullopt;
        return image(std::string(rest));
    }
    if (descriptor.starts_with(filePrefix)) {
        auto name = safeName(descriptor.substr(filePrefix.size()));
        if (name.empty()) return std::nullopt;
        return file(std::move(name));
    }
    return std::nullopt;
}

std::string Clipboard::Kind::safeName(std::string_view name) {
    auto component = lastComponent(name);
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(component.data(), static_cast<int32_t>(component.size())));
    icu::UnicodeString kept;
    // Steps by code point, so a character stored as a surrogate pair is judged whole.
    for (int32_t at = 0; at < source.length(); at = source.moveIndex32(at, 1)) {
        UChar32 c = source.char32At(at);
        if (!isRemoved(c)) kept.append(c);
    }
    int32_t start = 0;
    int32_t end = kept.length();
    while (start < end && isTrimmed(kept.char32At(start))) start = kept.moveIndex32(start, 1);
    while (end > start) {
        // `end` is exclusive, so the last character starts one code point before it.
        int32_t before = kept.moveIndex32(end, -1);
        if (!isTrimmed(kept.char32At(before))) break;
        end = before;
    }
    std::string trimmed;
    kept.tempSubString(start, end - start).toUTF8String(trimmed);
    return cutToBytes(GraphemeText::prefix(trimmed, maximumNameCharacters));
}

// Kind::file does not clean its name, so a descriptor reads back to an equal kind only if the name
// was already in safe form.
std::string Clipboard::Kind::descriptor() const {
    switch (case_) {
    case Case::image:
        return "image:" + value_;
    case Case::file:
        return "file:" + value_;
    case Case::text:
        break;
    }
    return "text";
}

}  // namespace kavri
