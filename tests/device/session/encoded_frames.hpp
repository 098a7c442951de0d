/*
 * Builds video frames whose identity survives encoding, so a test can tell which picture came out
 * the other end. markedPicture draws a number into the pixels, encodeFrames sends a numbered run
 * of such pictures through an encoder and collects the output, and markerOf reads the number back
 * from a decoded picture. Marker position and bits come from SyntheticFrameMarker in both
 * directions.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/media/video_encoder.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri::testing {

struct EncodedFrame {
    std::vector<std::uint8_t> payload;
    bool keyframe = false;
    std::uint64_t timestamp = 0;
};

// A test picture: a gradient that moves with `id` and the synthetic marker of `id`.
inline std::shared_ptr<PixelBuffer> markedPicture(int width, int height, std::uint32_t id) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBuffer::bgra(width, height));
    auto& plane = buffer->planes().front();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* pixel = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow + x * 4;
            pixel[0] = static_cast<std::uint8_t>(x * 2 + id * 5);
            pixel[1] = static_cast<std::uint8_t>(y + id * 3);
            pixel[2] = 128;
            pixel[3] = 255;
        }
    }
    const auto layout = SyntheticFrameMarker::layout(width, height);
    const auto bytes = SyntheticFrameMarker::payload(id);
    // A size without a marker layout, or an id without a payload, still yields a picture, but one
    // that carries the gradient alone.
    if (!layout || !bytes) return buffer;
    for (int cell = 0; cell < 40; ++cell) {
        // Bits go out lowest first, 40 cells for 5 bytes: cell 10 shows bit 2 of byte 1.
        const bool one = ((*bytes)[static_cast<std::size_t>(cell / 8)] >> (cell % 8)) & 1;
        for (int row = 0; row < SyntheticFrameMarker::markerHeight; ++row) {
            // A one is white in the first cellSize rows and black below them; a zero is the
            // reverse.
            const std::uint8_t value = (row < SyntheticFrameMarker::cellSize) == one ? 255 : 0;
            for (int column = 0; column < SyntheticFrameMarker::cellSize; ++column) {
                auto* pixel = plane.bytes.data() + static_cast<std::size_t>(layout->y + row) * plane.bytesPerRow +
                              static_cast<std::size_t>(layout->x + cell * SyntheticFrameMarker::cellSize + column) * 4;
                pixel[0] = pixel[1] = pixel[2] = value;
            }
        }
    }
    return buffer;
}

// Frames from the real encoder, marked 1, 2, ...; the first is a key frame.
inline std::vector<EncodedFrame> encodeFrames(VideoCodec codec, HEVCProfile profile, int width, int height, int count,
                                              StreamColor color = StreamColor::sRGB) {
    auto encoder = VideoEncoder::create({.width = width,
                                         .height = height,
                                         .codec = codec,
                                         .color = color,
                                         .hevcProfile = profile,
                                         .requireHardware = false});
    std::mutex mutex;
    std::vector<EncodedFrame> frames;
    // The callback refers to locals of this function, so it must not run after the return; hence
    // finish and invalidate come first.
    encoder->setOnFrame([&](std::vector<std::uint8_t> payload, bool keyframe, std::uint64_t timestamp) {
        std::lock_guard lock(mutex);
        frames.push_back({std::move(payload), keyframe, timestamp});
    });
    for (int id = 1; id <= count; ++id) {
        // The id doubles as the time in sixtieths of a second, so id 3 is stamped 3/60.
        encoder->encode(markedPicture(width, height, static_cast<std::uint32_t>(id)), MediaTime::make(id, 60), id == 1);
    }
    encoder->finish();
    encoder->invalidate();
    std::lock_guard lock(mutex);
    return frames;
}

inline std::optional<std::uint32_t> markerOf(const PixelBuffer& picture) {
    const auto& plane = picture.planes().front();
    return SyntheticFrameMarker::decodeBGRA(plane.bytes, picture.width(), picture.height(), plane.bytesPerRow);
}

}  // namespace kavri::testing
