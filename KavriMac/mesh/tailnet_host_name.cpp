/*
 * Makes a host name from free text. slug() first moves the name towards ASCII with ICU, then
 * replaces what is left over byte by byte; make() puts the slug between the device word and the
 * suffix. "José's Mac" becomes "jose-s-mac".
 */
#include "KavriMac/mesh/tailnet_host_name.hpp"

#include "core/uuid_text.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kavri {
namespace {

// Any script to Latin; returns none when the transform cannot be made.
std::optional<icu::UnicodeString> toLatin(const icu::UnicodeString& text) {
    // Made once, on first use; a failure is kept too, and later calls then return none.
    static const auto transform = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!transform) return std::nullopt;
    icu::UnicodeString result(text);
    std::unique_ptr<icu::Transliterator> own(transform->clone());  // transliterators are not shared across threads
    own->transliterate(result);
    return result;
}

// Diacritic-insensitive folding: decomposed, marks removed, composed again.
icu::UnicodeString withoutMarks(const icu::UnicodeString& text) {
    // The rule splits "é" into "e" and a mark, drops the mark and joins what is left.
    static const auto fold = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("NFD; [:Mn:] Remove; NFC", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    icu::UnicodeString result(text);
    // If the rule could not be made, the text goes back unchanged.
    if (fold) std::unique_ptr<icu::Transliterator>(fold->clone())->transliterate(result);
    return result;
}

}  // namespace

std::string TailnetHostName::slug(std::string_view name) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    if (auto latin = toLatin(text)) text = withoutMarks(*latin);
    text.toLower();
    std::string lowered;
    text.toUTF8String(lowered);

    std::string slug;
    bool inRun = false;
    for (char byte : lowered) {
        // Bytes of non-ASCII characters are 0x80 or above, outside both ranges whether char is
        // signed or not.
        bool kept = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
        if (kept) {
            slug.push_back(byte);
            inRun = false;
        } else if (!inRun) {
            slug.push_back('-');  // every byte of a non-ASCII character belongs to the same run
            inRun = true;
        }
    }
    auto first = slug.find_first_not_of('-');
    if (first == std::string::npos) return {};
    // For "-mac-" first is 1 and the last kept index is 3, so 3 characters are taken.
    slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
    return slug.substr(0, slugLimit);
}

std::string TailnetHostName::make(std::string_view role, std::string_view name, std::string_view suffix) {
    std::string device = role == "host" ? "mac" : "ipad";
    return "trelmox-" + device + "-" + slug(name) + "-" + std::string(suffix);
}

// A UUID's first group has 8 hex digits, so the cut at 6 never reaches a "-".
std::string TailnetHostName::newSuffix() { return uuidLowerText(randomUuid()).substr(0, 6); }

}  // namespace kavri
