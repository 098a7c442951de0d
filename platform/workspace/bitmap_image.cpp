#include "platform/workspace/bitmap_image.hpp"

#include "platform/libav/handles.hpp"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <string_view>

namespace kavri {
namespace {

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

av::Frame decodeFrame(std::span<const std::uint8_t> data, AVCodecID codecID, std::int64_t maximumPixels) {
    const AVCodec* codec = avcodec_find_decoder(codecID);
    if (!codec) return nullptr;
    av::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->max_pixels = maximumPixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;

    av::Packet packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return nullptr;
    std::memcpy(packet->data, data.data(), data.size());
    av::Frame frame(av_frame_alloc());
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

// libswscale writes its output in blocks and may run past the last pixel of a row and of the
// picture, so it gets libavutil's padded, aligned image; the rows are then copied out packed.
// The source is released before the copy, so at most two pictures are alive at once.
std::optional<std::vector<std::uint8_t>> toRGBA(av::Frame source) {
    const int width = source->width;
    const int height = source->height;
    auto format = static_cast<AVPixelFormat>(source->format);
    if (!sws_isSupportedInput(format)) return std::nullopt;
    av::Scale scale(sws_getContext(width, height, format, width, height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr,
                                   nullptr, nullptr));
    if (!scale) return std::nullopt;
    av::Frame converted(av_frame_alloc());
    if (!converted) return std::nullopt;
    converted->width = width;
    converted->height = height;
    converted->format = AV_PIX_FMT_RGBA;
    if (av_frame_get_buffer(converted.get(), 0) < 0) return std::nullopt;
    if (sws_scale(scale.get(), source->data, source->linesize, 0, height, converted->data, converted->linesize) !=
        height) {
        return std::nullopt;
    }
    source.reset();
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
    av_image_copy_plane(pixels.data(), static_cast<int>(rowBytes), converted->data[0], converted->linesize[0],
                        static_cast<int>(rowBytes), height);
    return pixels;
}

std::optional<std::vector<std::uint8_t>> encode(AVCodecID codecID, int width, int height,
                                                const std::vector<std::uint8_t>& pixels) {
    const AVCodec* codec = avcodec_find_encoder(codecID);
    if (!codec) return std::nullopt;
    av::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return std::nullopt;
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_RGBA;
    context->time_base = AVRational{1, 1};
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;

    // The encoder reads the picture's own rows in place (read-only, never freed by libav): a
    // copy per representation would be one more picture in memory. Every reference the encoder
    // takes is gone with the context, before this returns.
    av::Frame frame(av_frame_alloc());
    if (!frame) return std::nullopt;
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_RGBA;
    frame->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(pixels.data()), pixels.size(),
                                     [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) return std::nullopt;
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = width * 4;
    frame->pts = 0;
    av::Packet packet(av_packet_alloc());
    if (!packet || avcodec_send_frame(context.get(), frame.get()) < 0) return std::nullopt;
    int result = avcodec_receive_packet(context.get(), packet.get());
    if (result == AVERROR(EAGAIN)) {
        avcodec_send_frame(context.get(), nullptr);
        result = avcodec_receive_packet(context.get(), packet.get());
    }
    if (result < 0 || packet->size <= 0) return std::nullopt;
    // The encoder's own work buffer (twice the picture for a TIFF) goes before the copy is made.
    context.reset();
    frame.reset();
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
    const int width = frame->width;
    const int height = frame->height;
    auto pixels = toRGBA(std::move(frame));
    if (!pixels) return std::nullopt;
    return BitmapImage(width, height, std::move(*pixels));
}

std::optional<BitmapImage> BitmapImage::fromRGBA(int width, int height, std::vector<std::uint8_t> pixels) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::nullopt;
    }
    return BitmapImage(width, height, std::move(pixels));
}

std::optional<std::vector<std::uint8_t>> BitmapImage::tiffRepresentation() const {
    return encode(AV_CODEC_ID_TIFF, width_, height_, pixels_);
}

std::optional<std::vector<std::uint8_t>> BitmapImage::pngRepresentation() const {
    return encode(AV_CODEC_ID_PNG, width_, height_, pixels_);
}

}  // namespace kavri
