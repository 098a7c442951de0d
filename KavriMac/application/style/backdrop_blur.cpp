/*
 * Blurs an image with three box passes along the rows and three along the columns. gaussianBlur
 * checks the input, takes the widths from boxWidths and has boxLine smooth one line at a time
 * between two float buffers. Floats carry the values between passes, so rounding to bytes happens
 * once, at the end.
 */
#include "KavriMac/application/style/backdrop_blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace kavri {
namespace {

// The three box widths whose passes together approximate a Gaussian of `sigma`.
std::array<int, 3> boxWidths(double sigma) {
    // For a sigma of 10 this is about 20.02, so lower becomes 19 and upper 21. m is then 1.5,
    // which rounds to 2, and the widths are 19, 19 and 21.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // A box needs an odd width to have a sample at its centre.
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3 * 3) / (-4.0 * lower - 4);
    const int lowerCount = static_cast<int>(std::lround(m));
    std::array<int, 3> widths{};
    for (int pass = 0; pass < 3; ++pass) widths[static_cast<std::size_t>(pass)] = pass < lowerCount ? lower : upper;
    return widths;
}

// One box pass of half-width `half` along lines of `count` samples `stride` apart, zero outside.
void boxLine(const std::vector<float>& source, std::vector<float>& target, std::size_t start, int count,
             std::size_t stride, int half) {
    // Divides by the full width even where the box reaches past the edge, which is what makes the
    // edges fade.
    const float scale = 1.0f / static_cast<float>(2 * half + 1);
    for (int channel = 0; channel < 4; ++channel) {
        float sum = 0;
        // The window around sample 0 holds samples 0 to half; those before the line count as zero.
        for (int i = 0; i <= std::min(half, count - 1); ++i)
            sum += source[start + static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(channel)];
        for (int i = 0; i < count; ++i) {
            target[start + static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(channel)] = sum * scale;
            // The window slides by one sample, adding one and dropping one, so the cost does not
            // grow with the box width.
            const int entering = i + half + 1;
            const int leaving = i - half;
            if (entering < count)
                sum += source[start + static_cast<std::size_t>(entering) * stride + static_cast<std::size_t>(channel)];
            if (leaving >= 0)
                sum -= source[start + static_cast<std::size_t>(leaving) * stride + static_cast<std::size_t>(channel)];
        }
    }
}

}  // namespace

RgbaImage gaussianBlur(const RgbaImage& image, double radius) {
    if (image.width < 0 || image.height < 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw std::invalid_argument("image size does not match its pixels");
    }
    // Written this way round, the test also catches a radius that is not a number.
    if (!(radius > 0) || image.pixels.empty()) return image;
    std::vector<float> values(image.pixels.begin(), image.pixels.end());
    // boxLine still reads source samples behind the one it writes, so it cannot work in place.
    // Rows go into scratch and columns come back, leaving each round's result in values.
    std::vector<float> scratch(values.size());
    const auto width = static_cast<std::size_t>(image.width);
    for (int box : boxWidths(radius)) {
        const int half = (box - 1) / 2;
        for (int row = 0; row < image.height; ++row)
            boxLine(values, scratch, static_cast<std::size_t>(row) * width * 4, image.width, 4, half);
        for (int column = 0; column < image.width; ++column)
            boxLine(scratch, values, static_cast<std::size_t>(column) * 4, image.height, width * 4, half);
    }
    RgbaImage result{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size())};
    std::transform(values.begin(), values.end(), result.pixels.begin(), [](float value) {
        // Running float sums can drift slightly, so the value is clamped before it is narrowed to
        // a byte.
        return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
    });
    return result;
}

}  // namespace kavri
