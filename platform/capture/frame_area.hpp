#pragma once

namespace kavri {

// Where a display's picture lands in a frame, in pixels; the rest of the frame is black bars.
struct FrameArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

}  // namespace kavri
