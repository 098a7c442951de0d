// The audio driver's device icon as the build draws it: an icon file whose members are the
// brand mark's PNGs at the sizes such a file holds.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kavri {
namespace {

// The first byte is the highest: 00 00 01 02 reads as 258. Bytes widen to 32 bits unsigned before
// the shift, so a high bit cannot overflow an int. The caller must make sure four bytes remain at
// `at`.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

TEST(DeviceIconTest, IsAnIconFileOfTheMarkAtEverySize) {
    std::ifstream file(KAVRI_DEVICE_ICON, std::ios::binary);
    ASSERT_TRUE(file) << KAVRI_DEVICE_ICON;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "icns");
    ASSERT_EQ(bigEndian(bytes, 4), bytes.size()) << "the header's length is the file's";

    std::map<std::string, QImage> members;
    // The header takes 8 bytes. A member is a 4-byte type, a 4-byte length that counts those 8
    // bytes too, and its data; a length of at least 8 keeps the loop moving, and the bound on at +
    // length makes it end exactly at the file's end.
    for (std::size_t at = 8; at < bytes.size();) {
        ASSERT_LE(at + 8, bytes.size());
        const std::string type(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        const std::uint32_t length = bigEndian(bytes, at + 4);
        ASSERT_GE(length, 8u) << type;
        ASSERT_LE(at + length, bytes.size()) << type;
        const auto* data = reinterpret_cast<const uchar*>(bytes.data() + at + 8);
        // A PNG starts with one byte that is no letter, then these three.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(data) + 1, 3), "PNG") << type << " is a PNG";
        const QImage image = QImage::fromData(data, static_cast<int>(length - 8), "PNG");
        ASSERT_FALSE(image.isNull()) << type << " decodes";
        EXPECT_TRUE(members.emplace(type, image).second) << type << " appears once";
        at += length;
    }
    const std::map<std::string, int> sides{{"icp4", 16}, {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"ic07", 128},
                                           {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
    // Equal counts, plus each listed type being present, leave no room for an unknown member.
    ASSERT_EQ(members.size(), sides.size());
    for (const auto& [type, side] : sides) {
        SCOPED_TRACE(type);
        ASSERT_EQ(members.count(type), 1u);
        // operator[] would add an empty image for a missing type, which the count check above
        // rules out.
        const QImage& image = members[type];
        EXPECT_EQ(image.size(), QSize(side, side));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the tile's rounded corner";
        EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255) << "the icon inside";
    }
    // The same drawing at every size: the 1x and 2x members of a size agree, scaled.
    const QImage small = members["ic09"].convertToFormat(QImage::Format_ARGB32);
    // Halving 1024 to 512 makes (256, 256) the same spot in both; 12 levels a channel allow for
    // resampling.
    const QImage large = members["ic10"].scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    const QPoint middle(256, 256);
    EXPECT_NEAR(qRed(small.pixel(middle)), qRed(large.pixel(middle)), 12);
    EXPECT_NEAR(qBlue(small.pixel(middle)), qBlue(large.pixel(middle)), 12);
}

}  // namespace
}  // namespace kavri
