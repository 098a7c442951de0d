#pragma once

#include "platform/codec/av_handles.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavri {

// BGRA pictures (full-range RGB) into an encoder's planar video-range BT.709 YCbCr frame, scaled
// when the sizes differ. The conversion runs on libswscale's own slice threads; its context is
// made once per source and destination size and format. Not thread-safe: one caller at a time.
class PictureConverter {
public:
    // Bilinear, with the chroma taken from every source column before it is filtered down:
    // libswscale's input step for that is vectorised, while its step that averages column
    // pairs on the way in is plain C. At 1920x1080 the conversion takes about half the CPU.
    static constexpr int scaleFlags = SWS_BILINEAR | SWS_FULL_CHR_H_INP;

    // `threads` 1 converts on the calling thread alone.
    explicit PictureConverter(int threads);

    // Writes into `frame`, which must hold writable buffers of its own format and size.
    bool convert(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, AVFrame& frame,
                 std::string& error);

    int threads() const { return threads_; }

private:
    bool makeContext(int width, int height, const AVFrame& frame, std::string& error);

    int threads_;
    av::Scale context_;
    av::Frame source_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    int frameFormat_ = -1;
};

}  // namespace kavri
