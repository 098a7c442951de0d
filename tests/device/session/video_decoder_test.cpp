#include <gtest/gtest.h>

#include "KavriMac/device/session/video_decoder.hpp"
#include "KavriMac/wire/video_payload.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "tests/device/session/encoded_frames.hpp"

namespace kavri {
namespace {

using testing::encodeFrames;
using testing::markerOf;

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

struct CodecRow {
    const char* name;
    VideoCodec codec;
    HEVCProfile profile;
    const char* chroma;
    int bits;
};
const CodecRow codecRows[] = {{"h264", VideoCodec::h264, HEVCProfile::main, nullptr, 8},
                              {"hevc", VideoCodec::hevc, HEVCProfile::main, "4:2:0", 8},
                              {"hevc444", VideoCodec::hevc, HEVCProfile::main44410, "4:4:4", 10}};

TEST(VideoDecoderTest, EachCodecDecodesItsFramesInBothModesWithOneFormat) {
    for (const auto& row : codecRows) {
        SCOPED_TRACE(row.name);
        const auto frames = encodeFrames(row.codec, row.profile, 640, 360, 4);
        ASSERT_EQ(frames.size(), 4u);

        VideoDecoder synchronous(row.codec);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const auto picture = synchronous.decode(frames[i].payload, frames[i].timestamp);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width(), 640);
            EXPECT_EQ(picture->height(), 360);
            EXPECT_EQ(picture->pixelFormat(), PixelFormat::bgra32);
            EXPECT_EQ(markerOf(*picture), i + 1);
        }
        EXPECT_EQ(synchronous.formatRevision(), 1);
        ASSERT_TRUE(synchronous.formatColorMetadata());
        EXPECT_EQ(synchronous.formatColorMetadata()->chromaFormat, row.chroma ? std::optional<std::string>(row.chroma) : std::nullopt);
        if (row.chroma) {
            EXPECT_EQ(synchronous.formatColorMetadata()->encodedLumaBitDepth, row.bits);
            EXPECT_EQ(synchronous.formatColorMetadata()->encodedChromaBitDepth, row.bits);
        }
        EXPECT_EQ(synchronous.usesHardwareAcceleration(), true);
        EXPECT_EQ(synchronous.hardwareQueryStatus(), 0);
        EXPECT_EQ(synchronous.realTimePropertyStatus(), 0);
        EXPECT_EQ(synchronous.usesRealTime(), true);

        VideoDecoder asynchronous(row.codec);
        std::vector<DecodedVideoFrame> decoded;
        for (const auto& frame : frames) {
            asynchronous.decodeAsync(frame.payload, frame.timestamp, std::nullopt, [&](DecodedVideoResult result) {
                ASSERT_TRUE(std::holds_alternative<DecodedVideoFrame>(result));
                decoded.push_back(std::get<DecodedVideoFrame>(std::move(result)));
            });
        }
        ASSERT_EQ(decoded.size(), frames.size());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            EXPECT_EQ(markerOf(*decoded[i].pixelBuffer), i + 1);
            EXPECT_EQ(decoded[i].timestamp, frames[i].timestamp);
            EXPECT_EQ(decoded[i].formatRevision, 1);
            EXPECT_EQ(decoded[i].decoderID, asynchronous.decoderID());
            EXPECT_EQ(decoded[i].hardwareUsed, true);
        }
    }
}

TEST(VideoDecoderTest, NewParameterSetsReplaceTheSessionAndCountARevision) {
    const auto small = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 2);
    const auto large = encodeFrames(VideoCodec::h264, HEVCProfile::main, 960, 540, 2);
    VideoDecoder decoder(VideoCodec::h264);
    decoder.decode(small[0].payload, 1);
    decoder.decode(small[1].payload, 2);
    EXPECT_EQ(decoder.formatRevision(), 1);
    const auto picture = decoder.decode(large[0].payload, 3);
    EXPECT_EQ(decoder.formatRevision(), 2);
    EXPECT_EQ(picture->width(), 960);
    EXPECT_EQ(markerOf(*picture), 1u);
}

TEST(VideoDecoderTest, AnSRGBStreamGetsItsColourSpaceAndProfileAttached) {
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1, StreamColor::sRGB);
    VideoDecoder decoder(VideoCodec::h264);
    const auto picture = decoder.decode(frames[0].payload, 1);
    ASSERT_TRUE(decoder.formatColorMetadata());
    EXPECT_TRUE(decoder.formatColorMetadata()->matches(StreamColor::sRGB));
    ASSERT_TRUE(picture->colorSpace());
    EXPECT_EQ(picture->colorSpace()->name, std::string(ColorSpace::sRGB));
    EXPECT_NE(picture->attachments().find(ImageBufferKey::iccProfile), nullptr);
}

TEST(VideoDecoderTest, ModesDoNotMixAndCancellationFailsEverythingAfter) {
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1);
    VideoDecoder synchronous(VideoCodec::h264);
    synchronous.decode(frames[0].payload, 1);
    EXPECT_EQ(errorOf([&] { synchronous.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {}); }),
              "sync and async decoder APIs cannot be mixed");
    VideoDecoder asynchronous(VideoCodec::h264);
    asynchronous.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {});
    EXPECT_EQ(errorOf([&] { asynchronous.decode(frames[0].payload, 1); }), "sync and async decoder APIs cannot be mixed");

    synchronous.cancelPendingDecodes();
    synchronous.cancelPendingDecodes();
    EXPECT_EQ(errorOf([&] { synchronous.decode(frames[0].payload, 1); }), "decoder cancelled");
    VideoDecoder fresh(VideoCodec::h264);
    fresh.cancelPendingDecodes();
    EXPECT_EQ(errorOf([&] { fresh.decode(frames[0].payload, 1); }), "decoder cancelled");
}

TEST(VideoDecoderTest, BadPayloadsAndRefusedHardwareFailWithTheirTexts) {
    VideoDecoder decoder(VideoCodec::hevc);
    EXPECT_EQ(errorOf([&] { decoder.decode(std::vector<std::uint8_t>{2, 0, 1}, 1); }), "invalid HEVC parameter count");
    EXPECT_EQ(decoder.formatRevision(), 0);

    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1);
    // A parameter set the platform cannot read.
    const auto payload = VideoPayload::decode(VideoCodec::h264, frames[0].payload);
    std::vector<std::vector<std::uint8_t>> sets{{0x67, 0xFF}, {payload.parameterSet(1).begin(), payload.parameterSet(1).end()}};
    const VideoPayload broken(VideoCodec::h264, sets, payload.avcc());
    VideoDecoder h264(VideoCodec::h264);
    EXPECT_EQ(errorOf([&] { h264.decode(broken.encoded(), 1); }), "create video format: OSStatus -12902");

    SimulatedCodecs::setHardwareRefused(true);
    VideoDecoder hardware(VideoCodec::h264, true);
    EXPECT_EQ(errorOf([&] { hardware.decode(frames[0].payload, 1); }), "create decoder: OSStatus -12908");
    EXPECT_EQ(hardware.formatRevision(), 1);
    VideoDecoder software(VideoCodec::h264, false);
    software.decode(frames[0].payload, 1);
    EXPECT_EQ(software.usesHardwareAcceleration(), false);
    SimulatedCodecs::reset();
}

TEST(VideoDecoderTest, PendingBoundIsClampedToTheWindow) {
    EXPECT_EQ(VideoDecoder(VideoCodec::h264, false, 64).maximumPendingFrames(), 32);
    EXPECT_EQ(VideoDecoder(VideoCodec::h264, false, 4).maximumPendingFrames(), 16);
    EXPECT_EQ(VideoDecoder(VideoCodec::h264, false, 20).maximumPendingFrames(), 20);
}

}  // namespace
}  // namespace kavri
