#pragma once

#include "platform/codec/av_handles.hpp"

#include <cstddef>
#include <cstdint>

namespace kavri {

// Decoded YCbCr pictures into BGRA of the same size, as the hardware decoder hands them out:
// nearest sample, the picture's own matrix and range. The conversion runs on libswscale's own
// slice threads (a 4:4:4 10-bit picture of 2066x1548 takes 21 ms on one, 5.5 on four); its
// context is made again only when the picture's size, format or colour changes. Not thread-safe:
// one caller at a time.
class DecodedPictureConverter {
public:
    DecodedPictureConverter();

    // Writes `frame` into the BGRA rows at `bgra`, `bytesPerRow` apart, which hold the picture's
    // width and height; false when libswscale cannot convert it.
    bool convert(const AVFrame& frame, std::uint8_t* bgra, std::size_t bytesPerRow);

private:
    bool makeContext(const AVFrame& frame);

    av::Scale context_;
    av::Frame destination_;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    int colorspace_ = -1;
    int range_ = -1;
};

}  // namespace kavri
