/*
 * Checks UTF-8 validation and the one-word test built on the same rows. A word has no white space,
 * Unicode spaces included, and malformed bytes never make one; empty text passes both checks.
 */
#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavri {
namespace {

TEST(Utf8TextTest, WellFormedAndOneWordByScalar) {
    struct Row {
        const char* name;
        std::string text;
        bool wellFormed;
        bool word;
        bool wordWithoutSlash;
    };
    // Literals such as "\xA0" "b" are split because b is a hex digit and would otherwise join the
    // escape.
    const std::vector<Row> rows = {
        {"empty", "", true, true, true},
        {"ascii word", "mac.local:8080", true, true, true},
        {"slash", "a/b", true, true, false},
        {"space", "a b", true, false, false},
        {"tab", "a\tb", true, false, false},
        {"line break", "a\nb", true, false, false},
        {"no-break space", "a\xC2\xA0" "b", true, false, false},
        {"ideographic space", "a\xE3\x80\x80" "b", true, false, false},
        {"hangul", "\xED\x95\x9C\xEA\xB8\x80", true, true, true},
        {"four-byte scalar", "\xF0\x9F\x98\x80", true, true, true},
        {"lone continuation byte", "a\x80", false, false, false},
        {"truncated sequence", "\xE3\x80", false, false, false},
        {"overlong slash", "\xC0\xAF", false, false, false},
        {"surrogate", "\xED\xA0\x80", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8Text::isWellFormed(row.text), row.wellFormed);
        std::vector<std::uint8_t> bytes(row.text.begin(), row.text.end());
        // The byte span overload must agree with the text overload.
        EXPECT_EQ(Utf8Text::isWellFormed(std::span<const std::uint8_t>(bytes)), row.wellFormed);
        EXPECT_EQ(Utf8Text::isOneWord(row.text), row.word);
        // The second argument makes a slash end the word too, which changes the result of just the
        // slash row.
        EXPECT_EQ(Utf8Text::isOneWord(row.text, true), row.wordWithoutSlash);
    }
}

}  // namespace
}  // namespace kavri
