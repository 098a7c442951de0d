/*
 * Checks that text is cut into pieces of limited byte size without splitting a character, and that
 * the screen stays awake while at least one holder asks for it.
 */
#include "KavriMac/device/values/screen_awake_holders.hpp"
#include "KavriMac/device/values/text_delivery.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextDelivery, PiecesNeverCutACharacter) {
    const std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";  // one character of 8 bytes
    struct Case {
        std::string text;
        long limit;
        Pieces pieces;
    };
    // Limits count bytes. In the second row the first two characters take 3 bytes and the next
    // needs 3 more, which exceeds 5, so a new piece starts. The flag is made of two four-byte code
    // points, yet a limit of 4 does not split it; one character that does not fit empties the
    // whole result, including "ab" and "cd".
    const Case cases[] = {
        {"abc", 2, {"ab", "c"}},
        {"a\xC3\xA9\xE3\x81\x82", 5, {"a\xC3\xA9", "\xE3\x81\x82"}},
        {flag, 4, {}},
        {"ab" + flag + "cd", 4, {}},
        {flag, 8, {flag}},
        {"abc", 0, {}},
        {"", 10, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TextDelivery::chunks(row.text, row.limit), row.pieces);
    }
    // Without a limit argument a piece holds up to 4096 bytes.
    auto long5000 = TextDelivery::chunks(std::string(5000, 'x'));
    ASSERT_EQ(long5000.size(), 2u);
    EXPECT_EQ(long5000[0].size(), 4096u);
    EXPECT_EQ(long5000[1].size(), 904u);
}

TEST(ScreenAwakeHolders, AwakeWhileAnyHolderHolds) {
    ScreenAwakeHolders holders;
    Uuid a = randomUuid();
    Uuid b = randomUuid();
    EXPECT_TRUE(holders.set(a, true));
    EXPECT_TRUE(holders.set(b, true));
    // The result tells whether some holder remains, not whether this one holds: "b" still does.
    EXPECT_TRUE(holders.set(a, false));
    EXPECT_FALSE(holders.set(b, false));
    EXPECT_FALSE(holders.set(randomUuid(), false));
    EXPECT_FALSE(holders.keepsAwake());
}

}  // namespace
}  // namespace kavri
