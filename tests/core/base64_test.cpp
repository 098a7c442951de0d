/*
 * Checks Base64 text in both directions. Fixed pairs pin the encoded form, a round trip covers
 * many lengths and byte values, and two tables pin what decode refuses. By default decode takes
 * just the text that encode would write for the same bytes. UnusedBits::ignored relaxes the
 * leftover bits of the last character, while alphabet, length and padding stay strict.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesTheStandardVectors) {
    EXPECT_EQ(Base64::encode(bytes("")), "");
    EXPECT_EQ(Base64::encode(bytes("f")), "Zg==");
    EXPECT_EQ(Base64::encode(bytes("fo")), "Zm8=");
    EXPECT_EQ(Base64::encode(bytes("foo")), "Zm9v");
    EXPECT_EQ(Base64::encode(bytes("foobar")), "Zm9vYmFy");
    // 0xFB 0xFF splits into the six-bit values 62, 63 and 60, so both characters outside letters
    // and digits appear.
    EXPECT_EQ(Base64::encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<std::uint8_t> data;
    for (int length = 0; length < 300; ++length) {
        auto decoded = Base64::decode(Base64::encode(data));
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, data);
        // 7 and 256 share no factor, so the first 256 pushes add each byte value once.
        data.push_back(static_cast<std::uint8_t>(length * 7));
    }
}

TEST(Base64, RefusesNonCanonicalText) {
    // Zh== and Zm9= have the right shape but carry set bits after the last whole byte.
    for (std::string_view text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "=Zg=",
                                  "Zm=v", "Zm9-", "Zm9_"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Base64::decode(text));
    }
    EXPECT_EQ(Base64::decode(""), std::vector<std::uint8_t>{});
}

TEST(Base64, IgnoringUnusedBitsStillRefusesWhatIsNoBase64) {
    constexpr auto ignored = Base64::UnusedBits::ignored;
    struct Case {
        std::string_view text;
        std::optional<std::vector<std::uint8_t>> decoded;
    };
    // The h in Zh== is 33, binary 100001: the top two bits finish the byte of "f" and the other
    // four are ignored.
    for (const auto& row : std::vector<Case>{{"Zh==", bytes("f")},
                                             {"Zv==", bytes("f")},
                                             {"Zm9=", bytes("fo")},
                                             {"Zm8=", bytes("fo")},
                                             {"Zm9v", bytes("foo")},
                                             {"Zg", std::nullopt},
                                             {"Zg=", std::nullopt},
                                             {"Zh==\n", std::nullopt},
                                             {" Zh==", std::nullopt},
                                             {"Zh====", std::nullopt},
                                             {"Z===", std::nullopt},
                                             {"Zm=v", std::nullopt},
                                             {"Zm9_", std::nullopt}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Base64::decode(row.text, ignored), row.decoded);
    }
}

}  // namespace
}  // namespace kavri
