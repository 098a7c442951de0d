#pragma once

// One owning alias per libavcodec, libavutil and libswscale handle, for every layer that decodes,
// encodes or converts pictures; each frees its handle exactly once. Header only: a user links
// the libraries it calls, and nothing more.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavri::av {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scale = std::unique_ptr<SwsContext, ScaleDeleter>;

// A buffer reference over bytes the caller keeps, which frees nothing: a frame borrows them for
// one call without a copy. Null when out of memory.
inline AVBufferRef* borrowedBuffer(std::uint8_t* bytes, std::size_t size, bool readOnly) {
    return av_buffer_create(bytes, size, [](void*, std::uint8_t*) {}, nullptr, readOnly ? AV_BUFFER_FLAG_READONLY : 0);
}

}  // namespace kavri::av
