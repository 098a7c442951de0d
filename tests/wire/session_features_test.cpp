/*
 * Checks how a semicolon-separated list of tokens becomes the flags of SessionFeatures. One table
 * pairs tokens with flags, and the tests parse tokens alone, among other pieces, all together and
 * misspelled, comparing the whole result each time so that a wrongly set flag is noticed too.
 */
#include "KavriMac/wire/session_features.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavri {
namespace {

using Flag = bool SessionFeatures::*;

// Each entry holds a pointer to a member, so a loop can set the matching flag through
// expected.*flag. A new token is tested only once it is added here.
const std::vector<std::pair<std::string, Flag>>& plainTokens() {
    static const std::vector<std::pair<std::string, Flag>> table = {
        {"clipboard-v1", &SessionFeatures::clipboard},
        {"clippush-v1", &SessionFeatures::clipboardPush},
        {"cliphistory-v1", &SessionFeatures::clipboardHistory},
        {"gesture-v1", &SessionFeatures::gesture},
        {"brightness-v1", &SessionFeatures::brightness},
        {"handoff-v1", &SessionFeatures::handoff},
        {"hevc-v1", &SessionFeatures::hevc},
        {"audio-v1", &SessionFeatures::audio},
        {"kavri-mic-v1", &SessionFeatures::microphone},
        {"input-only-v1", &SessionFeatures::inputOnly},
        {"resize-v1", &SessionFeatures::resize},
        {"pen-v1", &SessionFeatures::pen},
        {"mac-system-actions-v1", &SessionFeatures::systemActions},
        {"display-windows-v1", &SessionFeatures::windowRecovery},
        {"virtual-display-v1", &SessionFeatures::virtualDisplay},
        {"direct-enroll-v1", &SessionFeatures::directEnroll},
    };
    return table;
}

TEST(SessionFeatures, EachTokenAmongOthersSetsOnlyItsOwnFlag) {
    for (const auto& [token, flag] : plainTokens()) {
        SCOPED_TRACE(token);
        SessionFeatures expected;
        expected.*flag = true;
        EXPECT_EQ(SessionFeatures::parse(token), expected);
        // An unknown word, an empty piece, a piece with a value and a trailing semicolon must all
        // leave the flags unchanged.
        EXPECT_EQ(SessionFeatures::parse("Trelmox;;" + token + ";resolution-v3=2732x2048;"), expected);
    }
}

TEST(SessionFeatures, EveryTokenTogether) {
    std::string list;
    SessionFeatures expected;
    for (const auto& [token, flag] : plainTokens()) {
        list += token + ";";
        expected.*flag = true;
    }
    EXPECT_EQ(SessionFeatures::parse(list), expected);
}

TEST(SessionFeatures, ATokenCountsOnlyAsAWholePiece) {
    // Only the semicolon separates, spaces are not trimmed and case matters, so "hevc-v1,audio-v1"
    // is one unknown piece.
    for (const std::string list : {"", ";;", "hevc-v1x", "xhevc-v1", " hevc-v1", "hevc-v1 ", "hevc-v1=1", "HEVC-V1",
                                   "hevc-v1,audio-v1", "hevc-v2"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(SessionFeatures::parse(list), SessionFeatures{});
    }
}

}  // namespace
}  // namespace kavri
