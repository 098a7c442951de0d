/*
 * Checks that PictureConverter, which works in slices, gives the same YUV planes as one plain
 * swscale context for the same BGRA noise. Each test builds a picture, converts it by both routes
 * into frames of equal size and format, and reports the first plane and row that differ. The cases
 * cover padded rows, scaling, 10-bit output, reuse of a context and a change of source size.
 */
#include "platform/codec/picture_converter.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kavri {
namespace {

// The bytes hold bytesPerRow * height, padding included, so rows must be stepped by bytesPerRow
// and not by width * 4.
struct Picture {
    int width;
    int height;
    std::size_t bytesPerRow;
    std::vector<std::uint8_t> bytes;
};

// Noise, so that every slice boundary and chroma pair is different from its neighbours.
Picture noisePicture(int width, int height, std::size_t padding) {
    Picture picture{width, height, static_cast<std::size_t>(width) * 4 + padding, {}};
    picture.bytes.resize(picture.bytesPerRow * static_cast<std::size_t>(height));
    std::uint32_t state = 12345;
    // Padding and alpha receive noise too, so a converter that read padding as pixels would
    // produce a visible difference.
    for (auto& byte : picture.bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

// The fields must be set before av_frame_get_buffer, which sizes the planes from them. An
// alignment of 0 lets libavutil choose, so line sizes may exceed the visible width.
av::Frame makeFrame(int width, int height, AVPixelFormat format) {
    av::Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// The conversion on one thread with plain sws_scale, as a single context does it.
av::Frame singleThreaded(const Picture& picture, int width, int height, AVPixelFormat format) {
    av::Frame frame = makeFrame(width, height, format);
    // Takes the scaling flags from PictureConverter itself, because another scaling algorithm
    // would give other samples even where the slicing is right.
    av::Scale scale(sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGRA, width, height, format,
                                   PictureConverter::scaleFlags, nullptr, nullptr, nullptr));
    const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
    // The source is full-range RGB and the output limited-range YUV, both with the BT.709 table.
    // The remaining values leave brightness, contrast and saturation unchanged.
    sws_setColorspaceDetails(scale.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[4] = {picture.bytes.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(picture.bytesPerRow), 0, 0, 0};
    sws_scale(scale.get(), source, stride, 0, picture.height, frame->data, frame->linesize);
    return frame;
}

// Answers the first differing plane and row, or an empty text.
std::string firstDifference(const AVFrame& a, const AVFrame& b) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a.format));
    // Rounds bits up to whole bytes: a depth of 8 gives 1 and a depth of 10 gives 2.
    const int bytesPerSample = (descriptor->comp[0].depth + 7) / 8;
    for (int plane = 0; plane < 3; ++plane) {
        // The descriptor's shifts give the chroma size. For 642x362 in 4:2:0 that is 321 bytes in
        // each of 181 rows, and in 4:4:4 both shifts are 0.
        const int shiftX = plane == 0 ? 0 : descriptor->log2_chroma_w;
        const int shiftY = plane == 0 ? 0 : descriptor->log2_chroma_h;
        const int rowBytes = (a.width >> shiftX) * bytesPerSample;
        for (int row = 0; row < (a.height >> shiftY); ++row) {
            if (std::memcmp(a.data[plane] + row * a.linesize[plane], b.data[plane] + row * b.linesize[plane],
                            static_cast<std::size_t>(rowBytes)) != 0) {
                return "plane " + std::to_string(plane) + " row " + std::to_string(row);
            }
        }
    }
    return {};
}

TEST(PictureConverterTest, SlicedConversionEqualsTheSingleThreadedOne) {
    struct Row {
        const char* name;
        int sourceWidth;
        int sourceHeight;
        std::size_t padding;
        int width;
        int height;
        AVPixelFormat format;
    };
    const Row rows[] = {
        {"1080p 4:2:0", 1920, 1080, 0, 1920, 1080, AV_PIX_FMT_YUV420P},
        {"1080p 4:4:4 10-bit", 1920, 1080, 0, 1920, 1080, AV_PIX_FMT_YUV444P10LE},
        {"padded rows, odd slice heights", 642, 362, 40, 642, 362, AV_PIX_FMT_YUV420P},
        {"scaled up", 1280, 720, 0, 1920, 1080, AV_PIX_FMT_YUV420P},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Picture picture = noisePicture(row.sourceWidth, row.sourceHeight, row.padding);
        const av::Frame expected = singleThreaded(picture, row.width, row.height, row.format);
        // Created anew for each row, so here only the second pass meets a context from earlier.
        // Changes of size on one converter are tested separately below.
        PictureConverter converter(8);
        av::Frame frame = makeFrame(row.width, row.height, row.format);
        std::string error;
        // Twice: the second conversion reuses the context made for the first.
        for (int pass = 0; pass < 2; ++pass) {
            // Clears the first luma row only. Limited-range luma does not go down to 0 here, so a
            // second pass that wrote nothing would differ from the expected frame in that row.
            std::memset(frame->data[0], 0, static_cast<std::size_t>(frame->linesize[0]));
            ASSERT_TRUE(converter.convert(picture.bytes.data(), picture.bytesPerRow, picture.width, picture.height,
                                          *frame, error))
                << error;
            EXPECT_EQ(firstDifference(*frame, *expected), "") << "pass " << pass;
        }
    }
}

// A picture of another size mid-stream gets a context of its own, not the previous one.
TEST(PictureConverterTest, ANewSourceSizeGetsItsOwnContext) {
    PictureConverter converter(4);
    av::Frame frame = makeFrame(640, 360, AV_PIX_FMT_YUV420P);
    std::string error;
    // The output stays 640x360 throughout, so the 320x180 picture is scaled up. Returning to
    // 640x360 afterwards checks that the smaller picture's context is not kept for it.
    for (const auto& [width, height] : {std::pair{640, 360}, std::pair{320, 180}, std::pair{640, 360}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Picture picture = noisePicture(width, height, 0);
        ASSERT_TRUE(converter.convert(picture.bytes.data(), picture.bytesPerRow, width, height, *frame, error)) << error;
        const av::Frame expected = singleThreaded(picture, 640, 360, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(firstDifference(*frame, *expected), "");
    }
}

}  // namespace
}  // namespace kavri
