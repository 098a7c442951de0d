/*
 * Checks that DecodedPictureConverter turns planar YUV frames into exactly the BGRA bytes that one
 * plain swscale context produces. Noise frames are built per format, converted once by the
 * reference function and twice by a single converter kept across all rows, and compared row by
 * row. Keeping that one converter is the point: its state from the previous picture must not leak
 * into the next.
 */
#include "platform/codec/decoded_picture_converter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kavri {
namespace {

// A decoded picture of noise, so every slice boundary and chroma sample differs from its
// neighbours; 10-bit samples are kept within their range.
av::Frame noiseFrame(int width, int height, AVPixelFormat format, AVColorSpace colorspace, AVColorRange range) {
    av::Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->colorspace = colorspace;
    frame->color_range = range;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const bool tenBit = format == AV_PIX_FMT_YUV444P10LE;
    std::uint32_t state = 12345;
    for (int plane = 0; plane < 3; ++plane) {
        // 4:2:0 chroma has half the rows, rounded up so that an odd height keeps its last one: 361
        // luma rows need 181 chroma rows. In 4:4:4 all planes have full height.
        const int rows = plane > 0 && format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
        for (int row = 0; row < rows; ++row) {
            std::uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
            // Runs over the whole line size, so alignment padding holds noise as well. Ten-bit
            // samples take two bytes each, hence the step of 2.
            for (int at = 0; at < frame->linesize[plane]; at += tenBit ? 2 : 1) {
                state = state * 1664525u + 1013904223u;
                if (!tenBit) {
                    line[at] = static_cast<std::uint8_t>(state >> 24);
                    continue;
                }
                // The mask limits the value to 0..1023, the range of a 10-bit sample stored in 16
                // bits.
                const auto sample = static_cast<std::uint16_t>((state >> 16) & 0x3FF);
                std::memcpy(line + at, &sample, 2);
            }
        }
    }
    return frame;
}

// The conversion on one thread with plain sws_scale, as a single context does it.
std::vector<std::uint8_t> singleThreaded(const AVFrame& frame, std::size_t bytesPerRow) {
    std::vector<std::uint8_t> bgra(bytesPerRow * static_cast<std::size_t>(frame.height));
    av::Scale scale(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                                   frame.height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    // Only BT.709 gets its own table and any other matrix falls to swscale's default, which is
    // what the BT470BG row below uses.
    const int* table = sws_getCoefficients(frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    // The source range follows the frame, while the BGRA side is full range. Brightness 0 and 1 <<
    // 16 for contrast and saturation are neutral, since the latter two are 16.16 fixed point.
    sws_setColorspaceDetails(scale.get(), table, frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0, table, 1, 0, 1 << 16,
                             1 << 16);
    std::uint8_t* destination[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(bytesPerRow), 0, 0, 0};
    sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, destination, strides);
    return bgra;
}

// The first row whose pixels differ, or an empty text; the padding past the pixels is not compared.
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                            int height, std::size_t bytesPerRow) {
    for (int row = 0; row < height; ++row) {
        const std::size_t at = static_cast<std::size_t>(row) * bytesPerRow;
        if (std::memcmp(a.data() + at, b.data() + at, static_cast<std::size_t>(width) * 4) != 0)
            return "row " + std::to_string(row);
    }
    return {};
}

// One converter through a stream whose pictures change size, format, matrix and range: each
// comes out as a single-threaded conversion of it would, also when the context is reused.
TEST(DecodedPictureConverterTest, SlicedConversionEqualsTheSingleThreadedOneAsThePicturesChange) {
    struct Row {
        const char* name;
        int width;
        int height;
        AVPixelFormat format;
        AVColorSpace colorspace;
        AVColorRange range;
        std::size_t padding;
    };
    // The order matters, because neighbouring rows often differ in one property only: first the
    // width, later just the range and then just the matrix. A converter that decided on reuse by
    // size and format alone would give wrong colours in the last two cases.
    const Row rows[] = {
        {"1080p 4:2:0", 1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0},
        {"narrower", 1440, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0},
        {"iPad size 4:4:4 10-bit", 2066, 1548, AV_PIX_FMT_YUV444P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0},
        {"full range", 2066, 1548, AV_PIX_FMT_YUV444P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 0},
        {"another matrix", 2066, 1548, AV_PIX_FMT_YUV444P10LE, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 0},
        {"small, odd, padded rows", 642, 361, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 40},
    };
    DecodedPictureConverter converter;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const av::Frame frame = noiseFrame(row.width, row.height, row.format, row.colorspace, row.range);
        const std::size_t bytesPerRow = static_cast<std::size_t>(row.width) * 4 + row.padding;
        const auto expected = singleThreaded(*frame, bytesPerRow);
        // The second pass repeats the same picture, so it exercises a context that is already set
        // up.
        for (int pass = 0; pass < 2; ++pass) {
            // A new zeroed buffer for each pass, so the first pass's result cannot stand in for
            // the second's.
            std::vector<std::uint8_t> bgra(expected.size());
            ASSERT_TRUE(converter.convert(*frame, bgra.data(), bytesPerRow));
            EXPECT_EQ(firstDifference(bgra, expected, row.width, row.height, bytesPerRow), "") << "pass " << pass;
        }
    }
}

}  // namespace
}  // namespace kavri
