/*
 * Checks how a supported dictation identifier is chosen and how identifier text is split into
 * language, script and region. The table test passes preferred, current and supported identifiers
 * to one static call, while the second test reads the fields of a parsed Tag directly.
 */
#include "KavriMac/device/values/dictation_locale.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Strings = std::vector<std::string>;

TEST(DictationLocale, PicksTheBestSupportedIdentifier) {
    struct Case {
        Strings preferred;
        std::string current;
        Strings supported;
        std::string answer;
    };
    // A match returns the supported list's own spelling, as with "EN-gb". Without an exact region,
    // list order does not decide: "pt" gives "pt-BR" although "pt-PT" comes first. The current
    // locale is tried after the preferred ones, and "en-US" is the last answer even when the
    // supported list lacks it.
    const Case cases[] = {
        {{"en-GB"}, "en_US", {"en-US", "en-GB", "en-AU"}, "en-GB"},
        {{"en_GB@calendar=gregorian"}, "", {"en-US", "EN-gb"}, "EN-gb"},
        {{"en-NZ"}, "", {"en-AU", "en-US"}, "en-US"},
        {{"zh-Hant"}, "", {"zh-CN", "zh-TW"}, "zh-TW"},
        {{"zh-Hant-HK"}, "", {"zh-CN", "zh-HK", "zh-TW"}, "zh-HK"},
        {{"pt"}, "", {"pt-PT", "pt-BR"}, "pt-BR"},
        {{"sv"}, "", {"sv-SE", "sv-FI"}, "sv-FI"},
        {{"fr-FR"}, "de_CH", {"de-DE"}, "de-DE"},
        {{}, "", {"de-DE"}, "en-US"},
        {{"-", ""}, "ko_KR", {"ko-KR"}, "ko-KR"},
        {{"ja-JP"}, "", {}, "en-US"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.answer);
        EXPECT_EQ(DictationLocale::identifier(row.preferred, row.current, row.supported), row.answer);
    }
}

TEST(DictationLocale, TagsReadLanguageScriptAndRegion) {
    DictationLocale::Tag latin("sr-Latn-RS");
    EXPECT_EQ(latin.language, "sr");
    EXPECT_EQ(latin.script, "latn");
    EXPECT_EQ(latin.region, "rs");
    DictationLocale::Tag numeric("es-419");
    EXPECT_EQ(numeric.region, "419");
    EXPECT_EQ(numeric.script, std::nullopt);
    DictationLocale::Tag keywords("EN_us@currency=EUR");
    EXPECT_EQ(keywords.text, "en-us");
    // Empty parts between hyphens are skipped, so "x" becomes the language; "abcd1" has five
    // characters and is no script.
    DictationLocale::Tag odd("--x-12-abcd1");
    EXPECT_EQ(odd.language, "x");
    EXPECT_EQ(odd.region, std::nullopt);  // "12" is neither two letters nor three digits
    EXPECT_EQ(odd.script, std::nullopt);
}

}  // namespace
}  // namespace kavri
