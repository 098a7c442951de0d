/*
 * Counts, cuts and splits UTF-8 text at the character boundaries that ICU finds. The text is
 * converted to UTF-16, walked by one shared visitor loop, and the chosen range is converted back.
 * Offsets inside a walk are therefore UTF-16 units, while byte limits are measured on the UTF-8
 * form.
 */
#include "KavriMac/wire/grapheme_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace kavri {
namespace {

// Calls `visit(end)` with the UTF-16 offset after each character, in order, until it returns false.
template <typename Visit>
void forEachBoundary(const icu::UnicodeString& text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break data, fall back to code points: never splits a scalar.
        for (int32_t at = 0; at < text.length();) {
            // A scalar outside the basic plane takes two UTF-16 units, so one step can move the
            // offset from 0 to 2.
            at = text.moveIndex32(at, 1);
            if (!visit(at)) return;
        }
        return;
    }
    breaks->setText(text);
    breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
        if (!visit(end)) return;
    }
}

std::string utf8(const icu::UnicodeString& text, int32_t length) {
    std::string out;
    text.tempSubString(0, length).toUTF8String(out);
    return out;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::size_t GraphemeText::count(std::string_view text) {
    std::size_t clusters = 0;
    forEachBoundary(unicode(text), [&](int32_t) {
        ++clusters;
        return true;
    });
    return clusters;
}

std::string GraphemeText::prefix(std::string_view text, std::size_t clusters) {
    auto string = unicode(text);
    int32_t cut = 0;
    std::size_t taken = 0;
    // The visitor records a boundary before it compares the count, so a request for zero must skip
    // the walk or it would return one character.
    if (clusters > 0) {
        forEachBoundary(string, [&](int32_t end) {
            cut = end;
            return ++taken < clusters;
        });
    }
    return utf8(string, cut);
}

std::string GraphemeText::prefixWithinBytes(std::string_view text, std::size_t bytes) {
    // Text that already fits is returned byte for byte, so invalid sequences in it are not
    // replaced here.
    if (text.size() <= bytes) return std::string(text);
    auto string = unicode(text);
    int32_t cut = 0;
    std::size_t length = 0;
    int32_t previous = 0;
    forEachBoundary(string, [&](int32_t end) {
        std::string piece;
        string.tempSubString(previous, end - previous).toUTF8String(piece);
        // "aé" is 3 bytes: with a limit of 2, "a" brings the length to 1, "é" would make it 3, and
        // the cut stays after "a".
        if (length + piece.size() > bytes) return false;
        length += piece.size();
        cut = previous = end;
        return true;
    });
    return utf8(string, cut);
}

std::vector<std::string> GraphemeText::split(std::string_view text) {
    auto string = unicode(text);
    std::vector<std::string> characters;
    int32_t previous = 0;
    forEachBoundary(string, [&](int32_t end) {
        string.tempSubString(previous, end - previous).toUTF8String(characters.emplace_back());
        previous = end;
        return true;
    });
    return characters;
}

}  // namespace kavri
