#include "platform/workspace/bitmap_image.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>
#include <string_view>

namespace kavri {
namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFree>;

bool startsWith(std::span<const std::uint8_t> data, std::string_view magic, std::size_t offset = 0) {
    return data.size() >= offset + magic.size() && std::memcmp(data.data() + offset, magic.data(), magic.size()) == 0;
}

std::optional<AVCodecID> sniff(std::span<const std::uint8_t> data) {
    using namespace std::string_view_literals;
    if (startsWith(data, "\x89PNG\r\n\x1a\n"sv)) return AV_CODEC_ID_PNG;
    if (startsWith(data, "\xFF\xD8\xFF"sv)) return AV_CODEC_ID_MJPEG;
    if (startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv)) return AV_CODEC_ID_TIFF;
    if (startsWith(data, "GIF87a"sv) || startsWith(data, "GIF89a"sv)) return AV_CODEC_ID_GIF;
    if (startsWith(data, "BM"sv)) return AV_CODEC_ID_BMP;
    if (startsWith(data, "RIFF"sv) && startsWith(data, "WEBP"sv, 8)) return AV_CODEC_ID_WEBP;
    return std::nullopt;
}

FramePtr decodeFrame(std::span<const std::uint8_t> data, AVCodecID codecID, std::int64_t maximumPixels) {
    const AVCodec* codec = avcodec_find_decoder(codecID);
    if (!codec) return nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->max_pixels = maximumPixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;

    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return nullptr;
    std::memcpy(packet->data, data.data(), data.size());
    FramePtr frame(av_frame_alloc());
    if (!frame || avcodec_send_packet(context.get(), packet.get()) < 0) return nullptr;
    int result = avcodec_receive_frame(context.get(), frame.get());
    if (result == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        result = avcodec_receive_frame(context.get(), frame.get());
    }
    if (result < 0 || frame->width <= 0 || frame->height <= 0) return nullptr;
    if (static_cast<std::int64_t>(frame->width) * frame->height > maximumPixels) return nullptr;
    return frame;
}

std::optional<std::vector<std::uint8_t>> toRGBA(const AVFrame& frame) {
    auto format = static_cast<AVPixelFormat>(frame.format);
    if (!sws_isSupportedInput(format)) return std::nullopt;
    ScalePtr scale(sws_getContext(frame.width, frame.height, format, frame.width, frame.height, AV_PIX_FMT_RGBA,
                                  SWS_POINT, nullptr, nullptr, nullptr));
    if (!scale) return std::nullopt;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(frame.width) * frame.height * 4);
    std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width * 4, 0, 0, 0};
    if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != frame.height) {
        return std::nullopt;
    }
    return pixels;
}

std::optional<std::vector<std::uint8_t>> encode(AVCodecID codecID, int width, int height,
                                                const std::vector<std::uint8_t>& pixels) {
    const AVCodec* codec = avcodec_find_encoder(codecID);
    if (!codec) return std::nullopt;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return std::nullopt;
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_RGBA;
    context->time_base = AVRational{1, 1};
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;

    FramePtr frame(av_frame_alloc());
    if (!frame) return std::nullopt;
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_RGBA;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return std::nullopt;
    for (int row = 0; row < height; ++row) {
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(row) * frame->linesize[0],
                    pixels.data() + static_cast<std::size_t>(row) * width * 4, static_cast<std::size_t>(width) * 4);
    }
    frame->pts = 0;
    PacketPtr packet(av_packet_alloc());
    if (!packet || avcodec_send_frame(context.get(), frame.get()) < 0) return std::nullopt;
    int result = avcodec_receive_packet(context.get(), packet.get());
    if (result == AVERROR(EAGAIN)) {
        avcodec_send_frame(context.get(), nullptr);
        result = avcodec_receive_packet(context.get(), packet.get());
    }
    if (result < 0 || packet->size <= 0) return std::nullopt;
    return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace

std::optional<BitmapImage> BitmapImage::decode(std::span<const std::uint8_t> data, const Limits& limits) {
    if (data.empty() || data.size() > limits.maximumBytes) return std::nullopt;
    if (data.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return std::nullopt;
    auto codec = sniff(data);
    if (!codec) return std::nullopt;
    auto frame = decodeFrame(data, *codec, limits.maximumPixels);
    if (!frame) return std::nullopt;
    auto pixels = toRGBA(*frame);
    if (!pixels) return std::nullopt;
    return BitmapImage(frame->width, frame->height, std::move(*pixels));
}

std::optional<std::vector<std::uint8_t>> BitmapImage::tiffRepresentation() const {
    return encode(AV_CODEC_ID_TIFF, width_, height_, pixels_);
}

std::optional<std::vector<std::uint8_t>> BitmapImage::pngRepresentation() const {
    return encode(AV_CODEC_ID_PNG, width_, height_, pixels_);
}

}  // namespace kavri
