/*
 * Feeds small hand-made byte sequences to the nal helpers and checks the exact bytes that
 * splitting, length prefixing and building the HEVC configuration record give back.
 */
#include "platform/codec/nal_units.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

// The zero that begins a four-byte start code must not be left on the end of the unit before it,
// so the second unit is just 0x68, 3. The third has type 5 because 0x65 & 0x1F = 5.
TEST(NalUnits, SplitsThreeAndFourByteStartCodes) {
    const std::vector<std::uint8_t> stream{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
    const auto units = nal::splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(units[0].begin(), units[0].end()), (std::vector<std::uint8_t>{0x67, 1, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(units[1].begin(), units[1].end()), (std::vector<std::uint8_t>{0x68, 3}));
    EXPECT_EQ(nal::unitType(nal::Family::h264, units[2]), 5);
}

TEST(NalUnits, LengthPrefixIsFourBytesBigEndian) {
    std::vector<std::uint8_t> out;
    // A length of 258 gives the prefix 0, 0, 1, 2. Its two low bytes differ, so a wrong byte order
    // would be noticed.
    const std::vector<std::uint8_t> unit(0x0102, 7);
    nal::appendLengthPrefixed(out, unit);
    ASSERT_EQ(out.size(), 4u + 0x0102);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 2);
}

TEST(NalUnits, HevcConfigurationCarriesChromaAndDepths) {
    // An SPS whose profile bytes contain an emulation-prevention byte.
    const std::vector<std::vector<std::uint8_t>> sets{
        {0x40, 0x01, 0x0C},
        {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x90, 0, 0, 0x03, 0, 0, 0x03, 0, 0x99, 0xA0},
        {0x44, 0x01, 0xC1}};
    const auto record = nal::hevcConfiguration(sets, 3, 10, 10);
    ASSERT_GT(record.size(), 23u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 0x04);
    // Record byte 12 comes from SPS byte 14 once the three 0x03 escape bytes are removed. Counted
    // in the escaped bytes, position 14 holds 0 instead.
    EXPECT_EQ(record[12], 0x99);  // level, after unescaping
    EXPECT_EQ(record[16] & 3, 3);
    // Depths are stored less 8 in the low three bits, so 10 is stored as 2.
    EXPECT_EQ(8 + (record[17] & 7), 10);
    EXPECT_EQ(8 + (record[18] & 7), 10);
    EXPECT_EQ(record[22], 3);  // VPS, SPS and PPS arrays
}

}  // namespace
}  // namespace kavri
