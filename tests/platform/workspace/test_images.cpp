/*
 * Makes encoded pictures for the tests. PNG, JPEG and TIFF share one path that fills a libavcodec
 * frame with a fixed pattern and encodes it as a single packet, while the WebP is unpacked from
 * hex text. A missing encoder, a failed open or an empty result throws, so a test does not go on
 * with an empty picture.
 */
#include "tests/platform/workspace/test_images.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <stdexcept>
#include <string>
#include <string_view>

namespace kavri {
namespace {

std::vector<std::uint8_t> encode(AVCodecID id, AVPixelFormat format, int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) throw std::runtime_error("no encoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    // Video encoders expect a time base even for one still picture.
    context->time_base = AVRational{1, 25};
    if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("encoder open");
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    av_frame_get_buffer(frame, 0);
    av_frame_make_writable(frame);
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        // RGBA has a single full-height plane. In 4:2:0 the colour planes have half the rows,
        // rounded up: 5 rows give 3, and 1 gives 1.
        int rows = plane == 0 || format == AV_PIX_FMT_RGBA ? height : (height + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            // Counts bytes and not pixels, and runs over the row's padding too. In RGBA, row 2,
            // column 1, channel 2 is byte 6 and gets 2 * 3 + 6 = 12.
            for (int column = 0; column < frame->linesize[plane]; ++column) {
                frame->data[plane][row * frame->linesize[plane] + column] = static_cast<std::uint8_t>(row * 3 + column + plane * 50);
            }
        }
    }
    frame->pts = 0;
    AVPacket* packet = av_packet_alloc();
    avcodec_send_frame(context, frame);
    // A null frame marks the end of input, so an encoder that holds frames back gives out its
    // packet.
    avcodec_send_frame(context, nullptr);
    std::vector<std::uint8_t> bytes;
    if (avcodec_receive_packet(context, packet) == 0) bytes.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (bytes.empty()) throw std::runtime_error("encode");
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> tinyWebP() {
    constexpr std::string_view hex =
        "524946463e000000574542505650382032000000b001009d012a0200020002003425980274010ef69e4000ce3f75a1624f5553aae5"
        "fc8d3cac613493a3f99bf0a3e4ebfc0000";
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte, so 140 digits give 70 bytes.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::uint8_t> testPNG(int width, int height) { return encode(AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, width, height); }
std::vector<std::uint8_t> testJPEG(int width, int height) {
    return encode(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, width, height);
}
std::vector<std::uint8_t> testTIFF(int width, int height) { return encode(AV_CODEC_ID_TIFF, AV_PIX_FMT_RGBA, width, height); }

}  // namespace kavri
