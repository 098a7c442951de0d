/*
 * Checks how one picture capability is read from a semicolon-separated list, built from numbers
 * and matched against a wanted size and rate. parse and make both give an optional, so bad input
 * shows as an empty result and not as an exception. supports then compares a request with the
 * limits of a capability that was made.
 */
#include "KavriMac/media/hevc444_capability.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(HEVC444CapabilityTest, ParsesTheOnePiece) {
    const auto capability = HEVC444Capability::parse("hevc-v1;hevc44410-v1=2732x2048@120;audio-v1");
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->width(), 2732);
    EXPECT_EQ(capability->height(), 2048);
    EXPECT_EQ(capability->framesPerSecond(), 120);
    EXPECT_EQ(capability->feature(), "hevc44410-v1=2732x2048@120");
    // feature() gives back just the matching piece without its neighbours, so it parses again as a
    // list of one.
    EXPECT_EQ(HEVC444Capability::parse(capability->feature()), capability);
}

TEST(HEVC444CapabilityTest, MalformedOrRepeatedPiecesGiveNone) {
    // A repeat gives none even when both pieces are valid, so neither the first nor the last wins.
    // A v10 piece starts with the v1 name and spoils the list too. 3840x2400 fails on area:
    // 9,216,000 pixels.
    const char* lists[] = {
        "hevc44410-v1=2732x2048@90",
        "hevc44410-v1=2731x2048@120",
        "hevc44410-v1=3840x2400@60",
        "hevc44410-v1=+2732x2048@120",
        "hevc44410-v1=2732X2048@120",
        "hevc44410-v12732x2048@120",
        "hevc44410-v1=2732@2048x120",
        "hevc44410-v1=x2048@120",
        "hevc44410-v1=2732x2048@",
        "hevc44410-v1=2732x 2048@120",
        "hevc44410-v1=2732x2048@120;hevc44410-v1=2732x2048@120",
        "hevc44410-v1=1920x1080@60;hevc44410-v1=2732x2048@120",
        "hevc44410-v1=2732x2048@120;hevc44410-v10=1x1@60",
        "hevc44410-v10=2732x2048@120",
        // Digit strings too long for any integer are absent, not an error.
        "hevc44410-v1=99999999999999999999999x2048@120",
        "hevc44410-v1=2732x2048@1200000000000000000000000000",
        "",
        "audio-v1",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        EXPECT_EQ(HEVC444Capability::parse(list), std::nullopt);
    }
}

TEST(HEVC444CapabilityTest, OtherVersionsAreSkipped) {
    // The skipped v2 piece holds 1x1@1, which v1 would refuse, so its values are not checked.
    // Empty pieces from doubled or trailing semicolons are passed over.
    const auto capability = HEVC444Capability::parse("hevc44410-v2=1x1@1;;hevc44410-v1=1920x1080@60;");
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->width(), 1920);
    EXPECT_EQ(capability->framesPerSecond(), 60);
}

TEST(HEVC444CapabilityTest, CheckedConstructor) {
    EXPECT_TRUE(HEVC444Capability::make(32, 32, 60));
    EXPECT_TRUE(HEVC444Capability::make(3840, 2160, 120));
    EXPECT_FALSE(HEVC444Capability::make(30, 32, 60));
    // 3842x32 is only 122,944 pixels, so the width limit refuses it and not the area.
    EXPECT_FALSE(HEVC444Capability::make(3842, 32, 60));
    EXPECT_FALSE(HEVC444Capability::make(3840, 2162, 60));  // area above 8,294,400
    EXPECT_FALSE(HEVC444Capability::make(1920, 1080, 30));
}

TEST(HEVC444CapabilityTest, SupportsInEitherOrientation) {
    const auto capability = *HEVC444Capability::make(1920, 1080, 60);
    struct Row {
        int width, height, rate;
        bool supported;
    };
    // 1919 is refused although it is smaller, because it is odd. Rate 30 is refused although it is
    // below 60, because it is not an accepted rate.
    const Row rows[] = {
        {1920, 1080, 60, true}, {1080, 1920, 60, true}, {1280, 720, 60, true},  {1920, 1080, 120, false},
        {1922, 1080, 60, false}, {1919, 1080, 60, false}, {1920, 1080, 30, false}, {30, 30, 60, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + "@" + std::to_string(row.rate));
        EXPECT_EQ(capability.supports(row.width, row.height, row.rate), row.supported);
    }
    EXPECT_TRUE(HEVC444Capability::make(2732, 2048, 120)->supports(1920, 1080, 60));
}

}  // namespace
}  // namespace kavri
