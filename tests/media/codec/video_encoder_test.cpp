/*
 * Runs the encoder against simulated codecs and decodes what comes out, so that a frame is
 * followed from painted pixels to payload and back to a picture. Frames carry a number painted as
 * a marker, a sink gathers the payloads, and the decoder reads the marker again to prove order and
 * content. The tests call finish before they look at the sink or the trace, since output arrives
 * on another thread. The simulated codecs keep switches and counters shared by the whole process,
 * which the fixture resets after each test. Two tests bring their own session maker to tell
 * refusals from faults.
 */
#include "KavriMac/media/video_encoder.hpp"

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/media/os_status.hpp"
#include "KavriMac/wire/video_payload.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "tests/media/codec/marker_painter.hpp"
#include "tests/media/codec/payload_decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace kavri {
namespace {

struct Encoded {
    std::vector<std::uint8_t> payload;
    bool keyframe = false;
    std::uint64_t timestamp = 0;
};

// Collects the encoder's outputs from its thread.
struct Sink {
    // Guards both vectors while the callbacks append. The tests read them without the lock, and
    // may do so only after finish.
    std::mutex mutex;
    std::vector<Encoded> frames;
    std::vector<std::string> errors;

    // The callbacks keep the address of this sink, so it must outlive any output the encoder can
    // still deliver.
    void attach(VideoEncoder& encoder) {
        encoder.setOnFrame([this](std::vector<std::uint8_t> payload, bool keyframe, std::uint64_t timestamp) {
            std::lock_guard lock(mutex);
            frames.push_back(Encoded{std::move(payload), keyframe, timestamp});
        });
        encoder.setOnError([this](const KavriError& error) {
            std::lock_guard lock(mutex);
            errors.emplace_back(error.what());
        });
    }
};

// Paints a gradient that shifts with the id, so that successive frames differ and the encoder has
// real changes to code. The marker carries the id itself.
std::shared_ptr<PixelBuffer> frame(int width, int height, std::uint32_t id) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBuffer::bgra(width, height));
    auto& plane = buffer->planes().front();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are stepped by the plane's own stride and not by width times four, because rows
            // may be padded.
            auto* pixel = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow + x * 4;
            // The cast keeps the low eight bits, so the gradient wraps round: x = 200 with id 1
            // gives 405, stored as 149.
            pixel[0] = static_cast<std::uint8_t>(x * 2 + id * 5);
            pixel[1] = static_cast<std::uint8_t>(y + id * 3);
            pixel[2] = static_cast<std::uint8_t>(128);
            pixel[3] = 255;
        }
    }
    // Painted last, as the gradient would otherwise overwrite it.
    testing::paintMarker(*buffer, id);
    return buffer;
}


class VideoEncoderTest : public ::testing::Test {
protected:
    // The refusal switches are global, so without this reset one test's refused hardware would
    // make encoder creation fail in the tests after it.
    void TearDown() override { SimulatedCodecs::reset(); }

    static std::shared_ptr<VideoEncoder> make(VideoCodec codec, HEVCProfile profile = HEVCProfile::main,
                                              StreamColor color = StreamColor::sRGB, bool hardware = true,
                                              bool lowLatency = true) {
        return VideoEncoder::create({.width = 640,
                                     .height = 360,
                                     .fps = 30,
                                     .codec = codec,
                                     .color = color,
                                     .hevcProfile = profile,
                                     .requireHardware = hardware,
                                     .lowLatencyRateControl = lowLatency});
    }
};

TEST_F(VideoEncoderTest, FramesOfEachCodecDecodeAtSizeWithTheirMarker) {
    struct Row {
        const char* name;
        VideoCodec codec;
        HEVCProfile profile;
        int format;
        // Null skips the chroma check for that row.
        const char* chroma;
    };
    const Row rows[] = {{"h264", VideoCodec::h264, HEVCProfile::main, AV_PIX_FMT_YUV420P, nullptr},
                        {"hevc", VideoCodec::hevc, HEVCProfile::main, AV_PIX_FMT_YUV420P, "4:2:0"},
                        {"hevc444", VideoCodec::hevc, HEVCProfile::main44410, AV_PIX_FMT_YUV444P10LE, "4:4:4"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto encoder = make(row.codec, row.profile);
        Sink sink;
        sink.attach(*encoder);
        for (std::uint32_t id = 1; id <= 5; ++id) {
            // Ids start at 1 and the fourth frame is forced to be a key frame. It appears at index
            // 3 below, next to index 0, which is a key frame because a stream has to begin with
            // one.
            encoder->encode(frame(640, 360, id), MediaTime::make(id, 30), id == 4);
        }
        encoder->finish();
        ASSERT_TRUE(sink.errors.empty()) << sink.errors.front();
        ASSERT_EQ(sink.frames.size(), 5u);
        // One decoder takes all five payloads in order, since the frames between key frames build
        // on the ones before them.
        testing::PayloadDecoder decoder(row.codec);
        for (std::size_t i = 0; i < sink.frames.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& encoded = sink.frames[i];
            const auto payload = VideoPayload::decode(row.codec, encoded.payload);
            // HEVC has three kinds of parameter set, VPS, SPS and PPS, and H.264 has only the last
            // two. The check covers all five payloads, not just the key frames.
            EXPECT_GE(payload.parameterSetCount(), row.codec == VideoCodec::hevc ? 3u : 2u);
            EXPECT_EQ(encoded.keyframe, i == 0 || i == 3);
            // Whole-number rounding to the nearest nanosecond. For i = 0 the remainder of
            // 1,000,000,000 / 30 is 10, below 15, giving 33,333,333. For i = 1 the remainder is
            // 20, so 66,666,666 becomes 66,666,667.
            EXPECT_EQ(encoded.timestamp, (i + 1) * 1'000'000'000ull / 30 + ((i + 1) * 1'000'000'000ull % 30 >= 15));
            const auto picture = decoder.decode(encoded.payload);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, 640);
            EXPECT_EQ(picture->height, 360);
            EXPECT_EQ(picture->format, row.format);
            EXPECT_EQ(picture->marker, i + 1);
        }
        const auto metadata = encoder->encodedColorMetadata();
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->primaries, std::string(ImageBufferTag::primariesITU_R_709_2));
        EXPECT_EQ(metadata->transfer, std::string(ImageBufferTag::transferSRGB));
        if (row.chroma) {
            EXPECT_EQ(metadata->chromaFormat, std::string(row.chroma));
        }
        // The sink was declared after the encoder and is destroyed first, so the encoder is shut
        // down while the sink still exists.
        encoder->invalidate();
    }
}

TEST_F(VideoEncoderTest, HevcProfileNeedsHevc) {
    EXPECT_THROW(
        {
            try {
                make(VideoCodec::h264, HEVCProfile::main44410);
            } catch (const KavriError& error) {
                EXPECT_STREQ(error.what(), "HEVC profile requires HEVC codec");
                // The inner handler checks the text, and throwing again lets the outer macro check
                // the type.
                throw;
            }
        },
        KavriError);
    // The main profile is also what callers pass by default, so H.264 must accept it.
    EXPECT_NO_THROW(make(VideoCodec::h264, HEVCProfile::main));
}

TEST_F(VideoEncoderTest, LowLatencyFallbackAndHardwareRefusal) {
    auto before = SimulatedCodecs::sessionsCreated();
    // Low latency is asked for but not used without hardware. The count rises by only one, so no
    // session was created and thrown away on the way.
    EXPECT_FALSE(make(VideoCodec::h264, HEVCProfile::main, StreamColor::sRGB, false, true)->usesLowLatencyRateControl());
    EXPECT_EQ(SimulatedCodecs::sessionsCreated(), before + 1);
    EXPECT_TRUE(make(VideoCodec::h264)->usesLowLatencyRateControl());

    SimulatedCodecs::setLowLatencyRefused(true);
    EXPECT_FALSE(make(VideoCodec::hevc)->usesLowLatencyRateControl());

    // Low latency is still refused from above, so now both the first attempt and the fallback
    // fail, and the refusal reaches the caller.
    SimulatedCodecs::setHardwareRefused(true);
    try {
        make(VideoCodec::hevc);
        FAIL() << "created without hardware";
    } catch (const EncoderRefused& error) {
        EXPECT_STREQ(error.what(), "create hardware encoder: OSStatus -12908");
    }
}

// Only what the platform refused is worth another candidate: settings no encoder takes, and a
// fault of the session maker itself, stop the caller.
TEST_F(VideoEncoderTest, OnlyAPlatformRefusalIsAnEncoderRefusal) {
    // Refuses whatever it is asked and leaves the session pointer unset, so a retry with other
    // requirements fails in the same way.
    auto refusing = [](std::int32_t, std::int32_t, std::uint32_t, const std::optional<EncoderRequirements>&,
                       CompressionOutputHandler, std::shared_ptr<CompressionSession>&) { return std::int32_t{-12902}; };
    try {
        VideoEncoder::create({.width = 640, .height = 360}, refusing);
        FAIL() << "created";
    } catch (const EncoderRefused& error) {
        EXPECT_STREQ(error.what(), "create hardware encoder: OSStatus -12902");
    }
    auto broken = [](std::int32_t, std::int32_t, std::uint32_t, const std::optional<EncoderRequirements>&,
                     CompressionOutputHandler, std::shared_ptr<CompressionSession>&) -> std::int32_t {
        throw std::logic_error("session maker broke");
    };
    // The exception passes through create with its type unchanged. Turned into a refusal, it would
    // send the caller on to another candidate and hide the fault.
    EXPECT_THROW(VideoEncoder::create({.width = 640, .height = 360}, broken), std::logic_error);
    try {
        make(VideoCodec::h264, HEVCProfile::main44410);
        FAIL() << "created";
    } catch (const EncoderRefused&) {
        FAIL() << "a profile without its codec is no refusal";
    } catch (const KavriError&) {
    }
}

// Sends pictures with various tags to a Display P3 encoder. A tag that contradicts the encoder is
// an error, while a missing tag or an unknown colour space is let through.
TEST_F(VideoEncoderTest, ColourTagsMustMatchTheEncoder) {
    auto encoder = make(VideoCodec::h264, HEVCProfile::main, StreamColor::displayP3);
    Sink sink;
    sink.attach(*encoder);
    struct Row {
        const char* name;
        std::optional<std::string> space;
        std::optional<std::string_view> primaries;
        std::optional<std::string_view> transfer;
        std::optional<std::string_view> matrix;
        const char* error;  // null: submitted
    };
    const Row rows[] = {
        {"sRGB buffer", ColorSpace::sRGB, {}, {}, {}, "capture color profile does not match encoder"},
        {"709 primaries", {}, ImageBufferTag::primariesITU_R_709_2, {}, {}, "capture color primaries do not match encoder"},
        {"709 transfer", {}, {}, ImageBufferTag::transferITU_R_709_2, {}, "capture transfer function does not match encoder"},
        {"other matrix", {}, {}, {}, std::string_view("ITU_R_601_4"), "capture YCbCr matrix does not match encoder"},
        {"unknown space, matching tags", std::string("kCGColorSpaceGenericGray"), ImageBufferTag::primariesP3_D65, {}, {}, nullptr},
        {"P3 buffer", ColorSpace::displayP3, {}, {}, {}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new buffer for each row, because encode may attach tags to the one it is given.
        auto buffer = frame(640, 360, 1);
        if (row.space) buffer->setColorSpace(ColorSpace{*row.space});
        if (row.primaries) buffer->setAttachment(std::string(ImageBufferKey::colorPrimaries), std::string(*row.primaries));
        if (row.transfer) buffer->setAttachment(std::string(ImageBufferKey::transferFunction), std::string(*row.transfer));
        if (row.matrix) buffer->setAttachment(std::string(ImageBufferKey::yCbCrMatrix), std::string(*row.matrix));
        // The buffer with the unknown space keeps its single attachment. The P3 buffer starts
        // without tags and ends with three: primaries, transfer function and matrix.
        const auto attachmentsBefore = buffer->attachments().size();
        if (row.error) {
            try {
                encoder->encode(buffer, MediaTime::make(1, 30), false);
                ADD_FAILURE() << "accepted";
            } catch (const KavriError& error) {
                EXPECT_STREQ(error.what(), row.error);
            }
        } else {
            EXPECT_NO_THROW(encoder->encode(buffer, MediaTime::make(1, 30), false));
            // Only a known capture colour gets the missing tags attached.
            EXPECT_EQ(buffer->attachments().size(), row.space == ColorSpace::displayP3 ? 3u : attachmentsBefore);
        }
    }
    encoder->finish();
    // Six rows give two frames, so the four rejected pictures did not reach the session.
    EXPECT_EQ(sink.frames.size(), 2u);
}

TEST_F(VideoEncoderTest, SameBitRateMakesNoCall) {
    auto encoder = make(VideoCodec::hevc);
    // Read after creation, so that the property call made during set-up is not counted.
    const auto calls = SimulatedCodecs::propertyCalls();
    encoder->setBitRate(VideoEncoder::defaultBitRate);
    EXPECT_EQ(SimulatedCodecs::propertyCalls(), calls);
    encoder->setBitRate(4'000'000);
    EXPECT_EQ(SimulatedCodecs::propertyCalls(), calls + 1);
    EXPECT_EQ(encoder->bitRate(), 4'000'000);
}

TEST_F(VideoEncoderTest, InvalidatedEncoderRefusesFrames) {
    auto encoder = make(VideoCodec::h264);
    encoder->invalidate();
    // Finishing and changing the bit rate are harmless after invalidate and must not throw. Only
    // encode reports the state, because there a frame would be lost without notice.
    encoder->finish();
    encoder->setBitRate(1);
    try {
        encoder->encode(frame(640, 360, 1), MediaTime::make(0, 30), false);
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "encoder invalidated");
    }
}

TEST_F(VideoEncoderTest, TracedFramesRecordTheirCallback) {
    auto encoder = make(VideoCodec::h264);
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "run-1", 16, true);
    encoder->setVideoFrameTrace(recorder);
    encoder->encode(frame(640, 360, 1), MediaTime::make(0, 30), false, VideoFrameTraceToken{7, 3, 99});
    // Has no token, and so leaves no record even though a recorder is attached. That is why one
    // record is expected from two frames.
    encoder->encode(frame(640, 360, 2), MediaTime::make(1, 30), false);
    encoder->finish();
    const auto records = recorder->snapshot().records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stage, VideoFrameTraceStage::encodeCallback);
    EXPECT_EQ(records[0].token, (VideoFrameTraceToken{7, 3, 99}));
    EXPECT_EQ(records[0].value, 0);
    EXPECT_EQ(records[0].outcome, VideoFrameTraceOutcome::completed);
}

// A status of zero passes, and any other becomes an error made of the operation's name and the
// number, the same form as the encoder's own error texts.
TEST(Check, NamesTheOperationAndStatus) {
    EXPECT_NO_THROW(check(0, "submit frame"));
    try {
        check(-12902, "submit frame");
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "submit frame: OSStatus -12902");
    }
}

}  // namespace
}  // namespace kavri
