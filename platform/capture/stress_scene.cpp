/*
 * Paints one synthetic BGRA frame into the first plane of a pixel buffer, as a pure function of
 * the frame number and the content area, with no state kept between calls. Each row is assembled
 * by block copies from prepared rows of bar, gradient and band pixels. The moving block is then
 * written over the finished rows, so the two passes must stay in this order.
 */
#include "platform/capture/stress_scene.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavri {

void paintStressScene(PixelBuffer& frame, const FrameArea& area, std::uint64_t frameNumber) {
    // A buffer without planes has nowhere to paint and is left as it is.
    if (frame.planes().empty()) return;
    auto& plane = frame.planes().front();
    const int width = frame.width();
    const int height = frame.height();
    const int left = area.left;
    const int top = area.top;
    const int contentWidth = area.width;
    const int contentHeight = area.height;
    // Diagonal bands 24 pixels wide drifting right, over a gradient, with black bars outside the
    // content. Along a row the picture is runs of at most 24 pixels, each copied whole from a
    // prepared row: the band's colour, the gradient, or the bars.
    const int shift = static_cast<int>(frameNumber % 64) * 2;
    const auto pixels = static_cast<std::size_t>(std::max(0, width));
    std::vector<std::uint8_t> gradient(pixels * 4);
    std::vector<std::uint8_t> black(pixels * 4);
    // The shade's first channel climbs from 40 towards 160 across the frame: at width 1920, column
    // 960 gets 40 + 115200 / 1920 = 100. The bar row starts as zeros, so setting its fourth byte
    // makes it opaque black.
    for (std::size_t x = 0; x < pixels; ++x) {
        const std::uint8_t shade[4] = {static_cast<std::uint8_t>(40 + (static_cast<int>(x) * 120) / std::max(1, width)), 60,
                                       160, 255};
        std::memcpy(&gradient[x * 4], shade, 4);
        black[x * 4 + 3] = 255;
    }
    std::uint8_t band[24 * 4];
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow;
        // A row above or below the content gets from = to = width, so the first copy paints it
        // black from edge to edge and the rest do nothing. Clamping the right edge to at least
        // `from` keeps an area outside the frame from giving a negative run.
        const bool inside = y >= top && y < top + contentHeight;
        const int from = inside ? std::clamp(left, 0, width) : width;
        const int to = inside ? std::clamp(left + contentWidth, from, width) : width;
        const std::uint8_t colour[4] = {200, static_cast<std::uint8_t>(120 + (y * 100) / std::max(1, height)), 80, 255};
        for (int x = 0; x < 24; ++x) std::memcpy(&band[x * 4], colour, 4);
        std::memcpy(row, black.data(), static_cast<std::size_t>(from) * 4);
        int phase = (from + y + shift) % 48;
        for (int x = from; x < to;) {
            const bool inBand = phase < 24;
            // A run ends at the next multiple of 24 or at the content's right edge. From phase 20
            // it is 4 band pixels, then phase 24 starts 24 gradient pixels. It can't pass 24,
            // which is all that `band` holds.
            const int run = std::min((inBand ? 24 : 48) - phase, to - x);
            std::memcpy(row + static_cast<std::size_t>(x) * 4,
                        inBand ? band : &gradient[static_cast<std::size_t>(x) * 4], static_cast<std::size_t>(run) * 4);
            x += run;
            phase = (phase + run) % 48;
        }
        std::memcpy(row + static_cast<std::size_t>(to) * 4, black.data(), static_cast<std::size_t>(width - to) * 4);
    }
    // A block bouncing across the picture.
    const int block = std::max(8, std::min(contentWidth, contentHeight) / 6);
    // At least 1, because twice this value is the modulus below.
    const int travelX = std::max(1, contentWidth - block);
    const int travelY = std::max(1, contentHeight - block);
    const auto stepX = static_cast<int>((frameNumber * 7) % static_cast<std::uint64_t>(2 * travelX));
    const auto stepY = static_cast<int>((frameNumber * 3) % static_cast<std::uint64_t>(2 * travelY));
    // The step runs out and folds back. With a travel of 1740, step 2000 becomes 3480 - 2000 =
    // 1480, on the way back.
    const int blockX = left + (stepX < travelX ? stepX : 2 * travelX - stepX);
    const int blockY = top + (stepY < travelY ? stepY : 2 * travelY - stepY);
    // Clipped to the frame, not to the content. The fourth byte keeps the 255 written by the row
    // pass.
    for (int y = std::max(0, blockY); y < std::min(height, blockY + block); ++y) {
        std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow;
        for (int x = std::max(0, blockX); x < std::min(width, blockX + block); ++x) {
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            pixel[0] = 30;
            pixel[1] = 220;
            pixel[2] = 250;
        }
    }
}

}  // namespace kavri
