#include "platform/workspace/bitmap_image.hpp"

#include "core/big_endian.hpp"
#include "platform/libav/handles.hpp"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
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

// An uncompressed baseline TIFF, big-endian: header, one directory, then the picture's rows as
// strips. The file is the only allocation, made at its final size: libavcodec's TIFF encoder
// works in a zeroed buffer of twice the picture, and a large picture cannot afford that.
std::optional<std::vector<std::uint8_t>> encodeTIFF(int width, int height, const std::vector<std::uint8_t>& pixels) {
    enum Type : std::uint16_t { shortType = 3, longType = 4, rationalType = 5 };
    constexpr std::uint16_t entries = 15;
    constexpr std::uint64_t headerBytes = 8;
    constexpr std::uint64_t directoryBytes = 2 + entries * 12 + 4;
    constexpr std::uint64_t stripTarget = 64 * 1024;
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto rows = static_cast<std::uint64_t>(height);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
    if (pixels.size() != rowBytes * rows) return std::nullopt;
    const std::uint64_t rowsPerStrip = std::clamp<std::uint64_t>(stripTarget / rowBytes, 1, rows);
    const std::uint64_t strips = (rows + rowsPerStrip - 1) / rowsPerStrip;
    // One strip's offset and count fit in their entries; more go in arrays after the directory.
    const std::uint64_t stripArrayBytes = strips > 1 ? strips * 4 : 0;
    const std::uint64_t bitsOffset = headerBytes + directoryBytes;
    const std::uint64_t xResolutionOffset = bitsOffset + 8;
    const std::uint64_t yResolutionOffset = xResolutionOffset + 8;
    const std::uint64_t stripOffsetsOffset = yResolutionOffset + 8;
    const std::uint64_t stripCountsOffset = stripOffsetsOffset + stripArrayBytes;
    const std::uint64_t pixelsOffset = stripCountsOffset + stripArrayBytes;
    // Every offset in the file is 32 bits.
    if (pixels.size() > std::numeric_limits<std::uint32_t>::max() - pixelsOffset) return std::nullopt;

    std::vector<std::uint8_t> file;
    file.reserve(pixelsOffset + pixels.size());
    BigEndianWriter out(file);
    auto entry = [&](std::uint16_t tag, Type type, std::uint64_t count, std::uint64_t value) {
        out.u16(tag);
        out.u16(type);
        out.u32(static_cast<std::uint32_t>(count));
        if (type == shortType && count == 1) {
            // A short value sits in the first half of its field.
            out.u16(static_cast<std::uint16_t>(value));
            out.u16(0);
        } else {
            out.u32(static_cast<std::uint32_t>(value));
        }
    };
    const std::uint64_t lastStripBytes = (rows - (strips - 1) * rowsPerStrip) * rowBytes;
    out.u8('M');
    out.u8('M');
    out.u16(42);
    out.u32(static_cast<std::uint32_t>(headerBytes));
    out.u16(entries);
    entry(254, longType, 1, 0);                  // new subfile type: the full picture
    entry(256, longType, 1, static_cast<std::uint64_t>(width));
    entry(257, longType, 1, rows);               // length
    entry(258, shortType, 4, bitsOffset);        // bits per sample
    entry(259, shortType, 1, 1);                 // compression: none
    entry(262, shortType, 1, 2);                 // photometric: RGB
    entry(273, longType, strips, strips > 1 ? stripOffsetsOffset : pixelsOffset);
    entry(277, shortType, 1, 4);                 // samples per pixel
    entry(278, longType, 1, rowsPerStrip);
    entry(279, longType, strips, strips > 1 ? stripCountsOffset : lastStripBytes);
    entry(282, rationalType, 1, xResolutionOffset);
    entry(283, rationalType, 1, yResolutionOffset);
    entry(284, shortType, 1, 1);                 // planar configuration: interleaved
    entry(296, shortType, 1, 2);                 // resolution unit: inch
    entry(338, shortType, 1, 2);                 // extra sample: alpha, not premultiplied
    out.u32(0);                                  // no next directory
    for (int sample = 0; sample < 4; ++sample) out.u16(8);
    for (int axis = 0; axis < 2; ++axis) {
        out.u32(72);
        out.u32(1);
    }
    if (strips > 1) {
        const std::uint64_t stripBytes = rowsPerStrip * rowBytes;
        for (std::uint64_t strip = 0; strip < strips; ++strip) {
            out.u32(static_cast<std::uint32_t>(pixelsOffset + strip * stripBytes));
        }
        for (std::uint64_t strip = 0; strip + 1 < strips; ++strip) out.u32(static_cast<std::uint32_t>(stripBytes));
        out.u32(static_cast<std::uint32_t>(lastStripBytes));
    }
    out.bytes(pixels);
    return file;
}

std::optional<std::vector<std::uint8_t>> encodePNG(int width, int height, const std::vector<std::uint8_t>& pixels) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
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
    frame->buf[0] = av::borrowedBuffer(const_cast<std::uint8_t*>(pixels.data()), pixels.size(), true);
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
    // The encoder's own work buffer goes before the copy is made.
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
    return encodeTIFF(width_, height_, pixels_);
}

std::optional<std::vector<std::uint8_t>> BitmapImage::pngRepresentation() const {
    return encodePNG(width_, height_, pixels_);
}

}  // namespace kavri
