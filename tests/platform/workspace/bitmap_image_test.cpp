#include "platform/workspace/bitmap_image.hpp"
#include "tests/platform/workspace/test_images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kavri {
namespace {

constexpr BitmapImage::Limits limits{1 << 20, 1 << 20};

std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    }
    return bytes;
}

// A 2x2 lossy WebP, 70 bytes: its 4:2:0 planes are smaller than what libswscale writes at once.
const std::vector<std::uint8_t> tinyWebP = fromHex(
    "524946463e000000574542505650382032000000b001009d012a0200020002003425980274010ef69e4000ce3f75a1624f5553aae5fc8d"
    "3cac613493a3f99bf0a3e4ebfc0000");

TEST(BitmapImage, ConvertsSmallPicturesWithinTheirBuffers) {
    struct Row {
        std::string name;
        std::vector<std::uint8_t> data;
        int width;
        int height;
    };
    const std::vector<Row> rows{
        {"webp 2x2", tinyWebP, 2, 2},
        {"jpeg 2x2", testJPEG(2, 2), 2, 2},
        {"jpeg 4x2", testJPEG(4, 2), 4, 2},
        {"jpeg 8x6", testJPEG(8, 6), 8, 6},
        {"jpeg 24x6", testJPEG(24, 6), 24, 6},
        {"jpeg 1x1", testJPEG(1, 1), 1, 1},
        {"jpeg 3x5", testJPEG(3, 5), 3, 5},
        {"jpeg 33x17", testJPEG(33, 17), 33, 17},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = BitmapImage::decode(row.data, limits);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), row.width);
        EXPECT_EQ(image->height(), row.height);
        EXPECT_EQ(image->pixels().size(), static_cast<std::size_t>(row.width * row.height * 4));
        // Both representations are lossless: they carry exactly the decoded pixels.
        for (const auto& representation : {image->tiffRepresentation(), image->pngRepresentation()}) {
            ASSERT_TRUE(representation);
            auto again = BitmapImage::decode(*representation, limits);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->pixels(), image->pixels());
        }
    }
}

TEST(BitmapImage, KeepsRowsInPlaceAtEveryWidth) {
    // testPNG's byte at row r, column c, channel k is r * 3 + c * 4 + k: a row read with the
    // wrong stride shows at once.
    for (int width : {1, 3, 5, 16, 17}) {
        SCOPED_TRACE(width);
        auto image = BitmapImage::decode(testPNG(width, 4), limits);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->pixels().size(), static_cast<std::size_t>(width * 4 * 4));
        for (int row = 0; row < 4; ++row) {
            for (int byte = 0; byte < width * 4; ++byte) {
                ASSERT_EQ(image->pixels()[static_cast<std::size_t>(row * width * 4 + byte)],
                          static_cast<std::uint8_t>(row * 3 + byte));
            }
        }
    }
}

TEST(BitmapImage, RefusesDataOverTheByteLimit) {
    std::vector<std::uint8_t> notPNG{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    EXPECT_FALSE(BitmapImage::decode(notPNG, {4, 1000}));
    EXPECT_FALSE(BitmapImage::decode(notPNG, {1000, 1000}));
    EXPECT_FALSE(BitmapImage::decode({}, {1000, 1000}));
}

}  // namespace
}  // namespace kavri
