/*
 * Checks the ordered list of size, codec and profile combinations that encoderCandidates returns,
 * one table row per case. The size varies slowest, then the codec, then the HEVC profile, so
 * everything at the large size comes before anything at the fallback.
 */
#include "KavriMac/host/encoder_candidates.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

constexpr StreamResolution large{2560, 1440};
constexpr StreamResolution fullHD = StreamResolution::fullHD();
constexpr auto h264 = VideoCodec::h264;
constexpr auto hevc = VideoCodec::hevc;
// H.264 candidates carry this profile too, since each expected entry names one.
constexpr auto main = HEVCProfile::main;
constexpr auto full = HEVCProfile::main44410;

TEST(EncoderCandidates, SizesThenCodecsThenProfilesBestFirst) {
    // Covers the large size at 60 frames a second, and full HD only at 60.
    const auto covering = HEVC444Capability::make(2560, 1440, 60);
    const auto fullHDOnly = HEVC444Capability::make(1920, 1080, 60);
    ASSERT_TRUE(covering && fullHDOnly);
    struct Row {
        const char* name;
        StreamResolution fallback;
        bool hevc;
        std::optional<HEVC444Capability> hevc444;
        int fps;
        std::vector<EncoderCandidate> expected;
    };
    // A fallback equal to the large size adds no second group. With the full HD capability,
    // 2560x1440 gets only the main profile, while 1920x1080 at 60 gets 4:4:4 ahead of main.
    const std::vector<Row> rows = {
        {"H.264 only, one size", large, false, std::nullopt, 60, {{large, h264, main}}},
        {"H.264 only, a fallback", fullHD, false, covering, 60, {{large, h264, main}, {fullHD, h264, main}}},
        {"HEVC before H.264", large, true, std::nullopt, 60, {{large, hevc, main}, {large, h264, main}}},
        {"4:4:4 first where it covers the size",
         fullHD,
         true,
         covering,
         60,
         {{large, hevc, full}, {large, hevc, main}, {large, h264, main}, {fullHD, hevc, full}, {fullHD, hevc, main},
          {fullHD, h264, main}}},
        {"4:4:4 only at the fallback it covers",
         fullHD,
         true,
         fullHDOnly,
         60,
         {{large, hevc, main}, {large, h264, main}, {fullHD, hevc, full}, {fullHD, hevc, main}, {fullHD, h264, main}}},
        {"no 4:4:4 above the rate it covers", large, true, covering, 120, {{large, hevc, main}, {large, h264, main}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The 4:4:4 capability counts only when HEVC is allowed: the second row passes one with
        // HEVC off and still expects H.264 alone.
        EXPECT_EQ(encoderCandidates(large, row.fallback, row.hevc, row.hevc444, row.fps), row.expected);
    }
}

}  // namespace
}  // namespace kavri
