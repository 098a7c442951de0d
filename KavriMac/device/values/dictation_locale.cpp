/*
 * Picks a supported locale by trying the user's languages in order, with the current locale last.
 * Identifiers on both sides are parsed into Tag, so spelling differences such as "en_US" and
 * "en-us" vanish before comparing. For each candidate an exact match wins, then language with
 * region, then the language's usual region, then any locale of that language.
 */
#include "KavriMac/device/values/dictation_locale.hpp"

#include "KavriMac/wire/grapheme_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace kavri {

namespace {

// `character` must not be empty, because U8_NEXT reads a byte before it compares the offset with
// the length. Malformed UTF-8 gives a negative value.
UChar32 firstScalar(const std::string& character) {
    UChar32 scalar = 0;
    std::int32_t offset = 0;
    U8_NEXT(character.data(), offset, static_cast<std::int32_t>(character.size()), scalar);
    return scalar;
}

// Every user-perceived character of `piece` passes `test` on its first scalar, and there are `count`.
template <typename Test>
bool charactersAre(const std::string& piece, std::size_t count, Test test) {
    auto characters = GraphemeText::split(piece);
    return characters.size() == count &&
           std::all_of(characters.begin(), characters.end(), [&](const std::string& c) { return test(firstScalar(c)); });
}

bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }
bool isNumeric(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// The root locale keeps the result independent of the user's settings: under Turkish rules "ID"
// would not become "id".
std::string lowerCased(std::string_view text) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& DictationLocale::usualRegion() {
    static const std::map<std::string, std::string, std::less<>> regions = {
        {"en", "us"}, {"es", "es"}, {"fr", "fr"}, {"de", "de"}, {"it", "it"},      {"nl", "nl"},
        {"pt", "br"}, {"ar", "sa"}, {"hi", "in"}, {"zh", "cn"}, {"zh-hans", "cn"}, {"zh-hant", "tw"},
    };
    return regions;
}

DictationLocale::Tag::Tag(std::string_view identifier) {
    std::string cut(identifier.substr(0, identifier.find('@')));
    std::replace(cut.begin(), cut.end(), '_', '-');
    text = lowerCased(cut);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Empty pieces are skipped, so "en--us" gives "en" and "us". The start moves past the end of
    // the text after the last piece, which ends the loop.
    while (start <= text.size()) {
        auto end = text.find('-', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The language stays empty here, and identifier() passes over such a candidate.
    if (pieces.empty()) return;
    language = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // The first fitting piece wins, and the language piece is never considered. "zh-hant-tw"
        // gives script "hant" and region "tw"; "es-419" gives region "419" and no script.
        if (!script && charactersAre(pieces[i], 4, isLetter)) script = pieces[i];
        if (!region && (charactersAre(pieces[i], 2, isLetter) || charactersAre(pieces[i], 3, isNumeric))) {
            region = pieces[i];
        }
    }
}

std::string DictationLocale::identifier(const std::vector<std::string>& preferred, const std::string& current,
                                        const std::vector<std::string>& supported) {
    std::vector<std::pair<std::string, Tag>> tags;
    for (const auto& identifier : supported) tags.emplace_back(identifier, Tag(identifier));
    // Sorting by normalised text makes the choices below independent of the order of `supported`,
    // except between entries with equal text, which keep their order.
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.second.text < b.second.text; });

    std::vector<std::string> candidates = preferred;
    candidates.push_back(current);
    for (const auto& candidateText : candidates) {
        Tag candidate(candidateText);
        if (candidate.language.empty()) continue;
        for (const auto& [identifier, tag] : tags) {
            if (tag.text == candidate.text) return identifier;
        }
        for (const auto& [identifier, tag] : tags) {
            if (tag.language == candidate.language && tag.region && candidate.region && *tag.region == *candidate.region) {
                return identifier;
            }
        }
        std::vector<const std::pair<std::string, Tag>*> sameLanguage;
        for (const auto& pair : tags) {
            if (pair.second.language == candidate.language) sameLanguage.push_back(&pair);
        }
        // Only a language without any supported locale leads on to the next candidate, so a loose
        // match for an earlier language beats an exact one for a later.
        if (sameLanguage.empty()) continue;
        const auto& regions = usualRegion();
        // Without a script the key ends in "-" and is not in the table, so the plain language
        // decides. "zh-hant" finds "tw", while "en-latn" is not listed and falls back to "en" with
        // "us".
        auto usual = regions.find(candidate.language + "-" + candidate.script.value_or(""));
        if (usual == regions.end()) usual = regions.find(candidate.language);
        if (usual != regions.end()) {
            for (const auto* pair : sameLanguage) {
                if (pair->second.region == usual->second) return pair->first;
            }
        }
        // For "en-NZ" with only "en-GB" and "en-AU" supported, the usual "us" is absent and
        // "en-AU" comes first in the sorted list.
        return sameLanguage.front()->first;
    }
    return std::string(fallback);
}

}  // namespace kavri
