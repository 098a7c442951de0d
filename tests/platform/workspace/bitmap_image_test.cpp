/*
 * Checks BitmapImage mostly by round trips: a picture is decoded or built from pixels, written as
 * TIFF or PNG, decoded again and compared byte for byte. Pixels are four bytes each in rows
 * without padding, so the buffer size must be exactly width x height x 4. Input that cannot be
 * used gives an empty result.
 */
#include "platform/workspace/bitmap_image.hpp"
#include "tests/platform/workspace/test_images.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavri {
namespace {

// Ample for these tests: the largest picture, 33 x 17, has 561 pixels, or 2,244 bytes once
// decoded.
constexpr BitmapImage::Limits limits{1 << 20, 1 << 20};

TEST(BitmapImage, ConvertsSmallPicturesWithinTheirBuffers) {
    struct Row {
        std::string name;
        std::vector<std::uint8_t> data;
        int width;
        int height;
    };
    // The odd sizes matter for JPEG, whose colour planes are halved and rounded up: 3 x 5 has
    // colour planes of 2 x 3.
    const std::vector<Row> rows{
        {"webp 2x2", tinyWebP(), 2, 2},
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
            // JPEG and lossy WebP change the pixels they were given, so the reference is the first
            // decode and not the source pattern.
            EXPECT_EQ(again->pixels(), image->pixels());
        }
    }
}

TEST(BitmapImage, MadeFromPixelsOnlyWhenTheyFillTheSize) {
    std::vector<std::uint8_t> pixels(3 * 2 * 4);
    // The values run from 0 to 23 * 7 = 161 without wrapping, so all 24 bytes differ and a swapped
    // channel or pixel would show.
    for (std::size_t index = 0; index < pixels.size(); ++index) pixels[index] = static_cast<std::uint8_t>(index * 7);
    auto image = BitmapImage::fromRGBA(3, 2, pixels);
    ASSERT_TRUE(image);
    auto png = image->pngRepresentation();
    ASSERT_TRUE(png);
    auto again = BitmapImage::decode(*png, limits);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels(), pixels);
    EXPECT_FALSE(BitmapImage::fromRGBA(3, 2, std::vector<std::uint8_t>(23)));
    EXPECT_FALSE(BitmapImage::fromRGBA(0, 2, {}));
    // The product of -3 and -2 is 6, which matches 24 bytes, so checking the product alone would
    // let this through; each side must be positive.
    EXPECT_FALSE(BitmapImage::fromRGBA(-3, -2, std::vector<std::uint8_t>(24)));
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
                // At width 5, row 2, byte 6 lies at 2 * 20 + 6 = 46 and must hold 2 * 3 + 6 = 12.
                ASSERT_EQ(image->pixels()[static_cast<std::size_t>(row * width * 4 + byte)],
                          static_cast<std::uint8_t>(row * 3 + byte));
            }
        }
    }
}

TEST(BitmapImage, RefusesDataOverTheByteLimit) {
    // Twelve bytes that stop where the first chunk's type should begin. The limit of 4 refuses
    // them for their length; under 1000 they must fail as an incomplete picture.
    std::vector<std::uint8_t> notPNG{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    EXPECT_FALSE(BitmapImage::decode(notPNG, {4, 1000}));
    EXPECT_FALSE(BitmapImage::decode(notPNG, {1000, 1000}));
    EXPECT_FALSE(BitmapImage::decode({}, {1000, 1000}));
}

}  // namespace
}  // namespace kavri
