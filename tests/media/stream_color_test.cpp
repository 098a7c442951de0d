/*
 * Checks the mapping between StreamColor values and their strings in both directions by running a
 * table of three colours through the lookups, then does the same for HEVC profile names. rec709
 * and sRGB share primaries, sRGB and displayP3 share a transfer function, and the matrix is the
 * same for all three. Telling the colours apart by tags therefore takes primaries and transfer
 * together, while the colour space name is enough alone.
 */
#include "KavriMac/media/stream_color.hpp"

#include "platform/media/pixel_buffer.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(StreamColorTest, RawValuesAndTags) {
    struct Row {
        StreamColor color;
        const char* raw;
        const char* primaries;
        const char* transfer;
        const char* colorSpace;
    };
    const Row rows[] = {
        {StreamColor::rec709, "rec709", "ITU_R_709_2", "ITU_R_709_2", "kCGColorSpaceITUR_709"},
        {StreamColor::sRGB, "sRGB", "ITU_R_709_2", "IEC_sRGB", "kCGColorSpaceSRGB"},
        {StreamColor::displayP3, "displayP3", "P3_D65", "IEC_sRGB", "kCGColorSpaceDisplayP3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(toString(row.color), row.raw);
        EXPECT_EQ(streamColorFromString(row.raw), row.color);
        EXPECT_EQ(primaries(row.color), row.primaries);
        EXPECT_EQ(transfer(row.color), row.transfer);
        EXPECT_EQ(matrix(row.color), "ITU_R_709_2");
        EXPECT_EQ(colorSpaceName(row.color), row.colorSpace);
        EXPECT_EQ(streamColorOfColorSpace(row.colorSpace), row.color);
    }
    EXPECT_EQ(streamColorOfColorSpace("kCGColorSpaceGenericGray"), std::nullopt);
    // Lookup is case-sensitive: this differs from "sRGB" in case alone and still gives no value.
    EXPECT_EQ(streamColorFromString("srgb"), std::nullopt);
    EXPECT_EQ(streamColorFromString(""), std::nullopt);
}

TEST(StreamColorTest, HEVCProfileRawValues) {
    EXPECT_EQ(toString(HEVCProfile::main), "main");
    EXPECT_EQ(toString(HEVCProfile::main44410), "main44410");
    EXPECT_EQ(hevcProfileFromString("main44410"), HEVCProfile::main44410);
    // An unknown profile name gives nullopt instead of falling back to main.
    EXPECT_EQ(hevcProfileFromString("main10"), std::nullopt);
}

}  // namespace
}  // namespace kavri
