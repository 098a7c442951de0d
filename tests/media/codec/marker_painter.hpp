#pragma once

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri::testing {

// Paints the marker of `frameID` into a BGRA buffer, as a diagnostic picture source would.
inline void paintMarker(PixelBuffer& frame, std::uint32_t frameID) {
    const auto layout = SyntheticFrameMarker::layout(frame.width(), frame.height());
    const auto bytes = SyntheticFrameMarker::payload(frameID);
    if (!layout || !bytes || frame.planes().empty()) return;
    auto& plane = frame.planes().front();
    for (int cell = 0; cell < 40; ++cell) {
        const bool one = ((*bytes)[static_cast<std::size_t>(cell / 8)] >> (cell % 8)) & 1;
        for (int row = 0; row < SyntheticFrameMarker::markerHeight; ++row) {
            const bool upper = row < SyntheticFrameMarker::cellSize;
            const std::uint8_t value = upper == one ? 255 : 0;
            for (int column = 0; column < SyntheticFrameMarker::cellSize; ++column) {
                const int x = layout->x + cell * SyntheticFrameMarker::cellSize + column;
                std::uint8_t* pixel = plane.bytes.data() + static_cast<std::size_t>(layout->y + row) * plane.bytesPerRow +
                                      static_cast<std::size_t>(x) * 4;
                pixel[0] = pixel[1] = pixel[2] = value;
            }
        }
    }
}

}  // namespace kavri::testing
