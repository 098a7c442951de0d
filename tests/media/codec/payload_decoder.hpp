/*
 * Turns encoded video payloads back into pictures with libavcodec, so a test can check their size
 * and read the frame marker drawn into them. Each payload is rewritten from length-prefixed units
 * to start-code form, decoded, converted to BGRA and searched for the marker. The codec context
 * lives as long as the object, so payloads must arrive in stream order for later pictures to find
 * the ones they refer to.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/wire/video_payload.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace kavri::testing {

// Decodes payloads in order and reads each picture's size and marker.
class PayloadDecoder {
public:
    // The context is opened without any stream headers, so the decoder learns them from the
    // parameter sets that decode puts ahead of the units.
    explicit PayloadDecoder(VideoCodec codec) : codec_(codec) {
        const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(decoder);
        avcodec_open2(context_, decoder, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~PayloadDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    struct Picture {
        int width = 0;
        int height = 0;
        int format = -1;
        std::optional<std::uint32_t> marker;
    };

    // Returns nothing when the decoder refuses the packet or has no picture ready after it.
    std::optional<Picture> decode(const std::vector<std::uint8_t>& bytes) {
        const auto payload = VideoPayload::decode(codec_, bytes);
        std::vector<std::uint8_t> annexB;
        for (const auto set : payload.parameterSets()) {
            annexB.insert(annexB.end(), {0, 0, 0, 1});
            annexB.insert(annexB.end(), set.begin(), set.end());
        }
        const auto units = payload.avcc();
        // Each unit starts with a four-byte big-endian length: 00 00 01 02 means 258 bytes follow,
        // so i moves on by 262.
        for (std::size_t i = 0; i + 4 <= units.size();) {
            const std::size_t length = (std::size_t{units[i]} << 24) | (std::size_t{units[i + 1]} << 16) |
                                       (std::size_t{units[i + 2]} << 8) | units[i + 3];
            annexB.insert(annexB.end(), {0, 0, 0, 1});
            annexB.insert(annexB.end(), units.begin() + static_cast<std::ptrdiff_t>(i + 4),
                          units.begin() + static_cast<std::ptrdiff_t>(i + 4 + length));
            i += 4 + length;
        }
        av_new_packet(packet_, static_cast<int>(annexB.size()));
        std::copy(annexB.begin(), annexB.end(), packet_->data);
        const int sent = avcodec_send_packet(context_, packet_);
        // The decoder keeps its own reference to the data, so the packet can be reused for the
        // next call.
        av_packet_unref(packet_);
        if (sent < 0 || avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
        Picture picture{frame_->width, frame_->height, frame_->format, std::nullopt};
        // Back to BGRA to read the marker the way capture would.
        SwsContext* scale = sws_getContext(frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                           frame_->width, frame_->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                           nullptr, nullptr);
        const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
        // Limited-range BT.709 in, full-range out, with contrast and saturation at 1.0 in 16.16
        // fixed point. Other settings would shift the levels the marker is read from.
        sws_setColorspaceDetails(scale, matrix, 0, matrix, 1, 0, 1 << 16, 1 << 16);
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(frame_->width) * frame_->height * 4);
        std::uint8_t* out[4] = {bgra.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {frame_->width * 4, 0, 0, 0};
        sws_scale(scale, frame_->data, frame_->linesize, 0, frame_->height, out, stride);
        sws_freeContext(scale);
        picture.marker = SyntheticFrameMarker::decodeBGRA(bgra, frame_->width, frame_->height,
                                                          static_cast<std::size_t>(frame_->width) * 4);
        av_frame_unref(frame_);
        return picture;
    }

private:
    VideoCodec codec_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace kavri::testing
