#pragma once

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri::testing {

// Paints the marker of `frameID` into a BGRA buffer, as a diagnostic picture source would.
inline void paintMarker(PixelBuffer& frame, std::uint32_t frameID) {
    if (frame.planes().empty()) return;
    auto& plane = frame.planes().front();
    SyntheticFrameMarker::paintBGRA(plane.bytes, frame.width(), frame.height(), plane.bytesPerRow, frameID);
}

}  // namespace kavri::testing
