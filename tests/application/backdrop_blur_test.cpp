/*
 * Runs gaussianBlur on small images built in memory and reads alpha bytes back, to check the fade
 * at the borders, the weight and symmetry it keeps, and its answer to a wrong buffer size or a
 * zero blur amount.
 */
#include "KavriMac/application/style/backdrop_blur.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace kavri {
namespace {

// Gives all four channels the same value, so `value` is the alpha too.
RgbaImage filled(int width, int height, std::uint8_t value) {
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), value)};
}

// Pixels are stored row by row with alpha as the fourth byte: (50, 50) at width 101 is byte 20403.
std::uint8_t alphaAt(const RgbaImage& image, int x, int y) {
    return image.pixels[static_cast<std::size_t>((y * image.width + x) * 4 + 3)];
}

TEST(BackdropBlurTest, EdgesFadeIntoTransparencyAndTheMiddleKeepsItsValue) {
    const auto blurred = gaussianBlur(filled(200, 120, 255), 8);
    EXPECT_EQ(blurred.width, 200);
    EXPECT_EQ(blurred.height, 120);
    EXPECT_GE(alphaAt(blurred, 100, 60), 254);
    // At a straight edge about half the kernel falls outside the image, so 255 drops to about 128;
    // a corner loses about half again.
    EXPECT_LT(alphaAt(blurred, 0, 60), 160);
    EXPECT_GT(alphaAt(blurred, 0, 60), 90);
    EXPECT_LT(alphaAt(blurred, 0, 0), alphaAt(blurred, 0, 60));
}

TEST(BackdropBlurTest, SpreadsAPointLikeAGaussianAndKeepsItsWeight) {
    auto image = filled(101, 101, 0);
    for (int channel = 0; channel < 4; ++channel) image.pixels[static_cast<std::size_t>((50 * 101 + 50) * 4 + channel)] = 255;
    // A heavy point so that rounding keeps enough of it.
    auto heavy = image;
    for (int y = 45; y <= 55; ++y)
        for (int x = 45; x <= 55; ++x) heavy.pixels[static_cast<std::size_t>((y * 101 + x) * 4 + 3)] = 255;
    const auto blurred = gaussianBlur(heavy, 6);
    auto total = [](const RgbaImage& picture) {
        long sum = 0;
        for (std::size_t index = 3; index < picture.pixels.size(); index += 4) sum += picture.pixels[index];
        return sum;
    };
    // The 11 by 11 block weighs 121 * 255 = 30855, so rounding may shift the sum by about 925.
    EXPECT_NEAR(static_cast<double>(total(blurred)), static_cast<double>(total(heavy)), 0.03 * total(heavy));
    // Falls off away from the centre, the same way in both directions.
    EXPECT_GT(alphaAt(blurred, 50, 50), alphaAt(blurred, 62, 50));
    EXPECT_GT(alphaAt(blurred, 62, 50), alphaAt(blurred, 70, 50));
    EXPECT_EQ(alphaAt(blurred, 62, 50), alphaAt(blurred, 50, 62));
    EXPECT_EQ(alphaAt(blurred, 38, 50), alphaAt(blurred, 62, 50));
}

TEST(BackdropBlurTest, RefusesPixelsThatDoNotMatchTheSize) {
    // A 10 by 10 image needs 400 bytes; this is one short.
    RgbaImage wrong{10, 10, std::vector<std::uint8_t>(399)};
    EXPECT_THROW(gaussianBlur(wrong, 4), std::invalid_argument);
    const auto untouched = gaussianBlur(filled(3, 3, 7), 0);
    EXPECT_EQ(untouched.pixels, filled(3, 3, 7).pixels);
}

}  // namespace
}  // namespace kavri
