#pragma once

#include <cstdint>

#include "platform/capture/frame_area.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

// The stress picture: diagonal bands drifting over a gradient and a block bouncing across, so
// every pixel changes every frame. Paints frame `frameNumber` into `area` of `frame` (BGRA) with
// black bars around it.
void paintStressScene(PixelBuffer& frame, const FrameArea& area, std::uint64_t frameNumber);

}  // namespace kavri
