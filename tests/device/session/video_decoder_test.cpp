/*
 * Runs VideoDecoder against the simulated codecs, through decode(), which returns the picture, and
 * decodeAsync(), which hands a result to a completion. Frames come from encodeFrames, and the
 * number painted into each, read back by markerOf and counted from 1, tells which one came out.
 * Failures are compared by their text through errorOf. Some tests make the simulated codecs hold
 * decoded frames back or refuse hardware; these settings are static, so such tests reset them when
 * they end.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "KavriMac/device/session/video_decoder.hpp"
#include "KavriMac/wire/video_payload.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "tests/device/session/encoded_frames.hpp"

namespace kavri {
namespace {

using testing::encodeFrames;
using testing::markerOf;

// Gives the text of the exception a call throws, or an empty text when it returns normally, so
// that success and failure fit in one comparison. Only exceptions derived from std::exception are
// caught.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A null chroma means that the format is expected to report none. The bit depth is then not
// checked either.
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

        // One decoder takes all four frames, so the revision below can show that it counts formats
        // and not frames.
        VideoDecoder synchronous(row.codec);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const auto picture = synchronous.decode(frames[i].payload, frames[i].timestamp);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width(), 640);
            EXPECT_EQ(picture->height(), 360);
            EXPECT_EQ(picture->pixelFormat(), PixelFormat::bgra32);
            // Markers count from 1 and the index from 0: frames[0] shows 1.
            EXPECT_EQ(markerOf(*picture), i + 1);
        }
        EXPECT_EQ(synchronous.formatRevision(), 1);
        ASSERT_TRUE(synchronous.formatColorMetadata());
        // The null pointer is turned into nullopt before a string is made, since a std::string
        // cannot be built from null.
        EXPECT_EQ(synchronous.formatColorMetadata()->chromaFormat, row.chroma ? std::optional<std::string>(row.chroma) : std::nullopt);
        if (row.chroma) {
            EXPECT_EQ(synchronous.formatColorMetadata()->encodedLumaBitDepth, row.bits);
            EXPECT_EQ(synchronous.formatColorMetadata()->encodedChromaBitDepth, row.bits);
        }
        // The value is optional and there only once a session exists, so it is asked after
        // decoding. An empty optional would not equal true.
        EXPECT_EQ(synchronous.usesHardwareAcceleration(), true);
        EXPECT_EQ(synchronous.hardwareQueryStatus(), 0);
        EXPECT_EQ(synchronous.realTimePropertyStatus(), 0);
        EXPECT_EQ(synchronous.usesRealTime(), true);

        // A second decoder is needed, because the first call binds a decoder to its mode.
        VideoDecoder asynchronous(row.codec);
        std::vector<DecodedVideoFrame> decoded;
        for (const auto& frame : frames) {
            asynchronous.decodeAsync(frame.payload, frame.timestamp, std::nullopt, [&](DecodedVideoResult result) {
                // A failed ASSERT leaves only this lambda, not the test. The frame is then missing
                // from decoded and the size check after the loop stops the test.
                ASSERT_TRUE(std::holds_alternative<DecodedVideoFrame>(result));
                decoded.push_back(std::get<DecodedVideoFrame>(std::move(result)));
            });
        }
        // Nothing waits here: while no frames are held back, every completion has to have run by
        // the time the loop ends.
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
    // The first frame of the larger stream goes to the decoder that already has a session for 640
    // x 360. Its marker is 1 again, which shows that the picture comes from the new stream.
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
    // find() gives null when the attachment is absent. The profile is checked besides the colour
    // space, as they are two separate things on the picture.
    EXPECT_NE(picture->attachments().find(ImageBufferKey::iccProfile), nullptr);
}

TEST(VideoDecoderTest, ModesDoNotMixAndCancellationFailsEverythingAfter) {
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1);
    VideoDecoder synchronous(VideoCodec::h264);
    // This first call fixes the mode. The other decoder below is bound the other way round, so the
    // refusal is checked in both directions.
    synchronous.decode(frames[0].payload, 1);
    EXPECT_EQ(errorOf([&] { synchronous.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {}); }),
              "sync and async decoder APIs cannot be mixed");
    VideoDecoder asynchronous(VideoCodec::h264);
    asynchronous.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {});
    EXPECT_EQ(errorOf([&] { asynchronous.decode(frames[0].payload, 1); }), "sync and async decoder APIs cannot be mixed");

    synchronous.cancelPendingDecodes();
    // Cancelling twice is allowed and changes nothing.
    synchronous.cancelPendingDecodes();
    EXPECT_EQ(errorOf([&] { synchronous.decode(frames[0].payload, 1); }), "decoder cancelled");
    VideoDecoder fresh(VideoCodec::h264);
    // Cancelling counts even before the first frame, when there is no session yet.
    fresh.cancelPendingDecodes();
    EXPECT_EQ(errorOf([&] { fresh.decode(frames[0].payload, 1); }), "decoder cancelled");
}

TEST(VideoDecoderTest, BadPayloadsAndRefusedHardwareFailWithTheirTexts) {
    VideoDecoder decoder(VideoCodec::hevc);
    EXPECT_EQ(errorOf([&] { decoder.decode(std::vector<std::uint8_t>{2, 0, 1}, 1); }), "invalid HEVC parameter count");
    // The payload is refused while it is being read, before a format is made, so no revision is
    // counted.
    EXPECT_EQ(decoder.formatRevision(), 0);

    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1);
    // A parameter set the platform cannot read.
    const auto payload = VideoPayload::decode(VideoCodec::h264, frames[0].payload);
    // Only the first set is replaced. The second is copied from the real payload, so the failure
    // has to come from the first.
    std::vector<std::vector<std::uint8_t>> sets{{0x67, 0xFF}, {payload.parameterSet(1).begin(), payload.parameterSet(1).end()}};
    const VideoPayload broken(VideoCodec::h264, sets, payload.avcc());
    VideoDecoder h264(VideoCodec::h264);
    EXPECT_EQ(errorOf([&] { h264.decode(broken.encoded(), 1); }), "create video format: OSStatus -12902");

    SimulatedCodecs::setHardwareRefused(true);
    // With true as second argument the decoder fails once hardware is refused. With false, as
    // further below, it decodes the same frame in software.
    VideoDecoder hardware(VideoCodec::h264, true);
    EXPECT_EQ(errorOf([&] { hardware.decode(frames[0].payload, 1); }), "create decoder: OSStatus -12908");
    // The format is made before the session, so it counts as a revision although creating the
    // decoder failed.
    EXPECT_EQ(hardware.formatRevision(), 1);
    VideoDecoder software(VideoCodec::h264, false);
    software.decode(frames[0].payload, 1);
    EXPECT_EQ(software.usesHardwareAcceleration(), false);
    // The refusal would otherwise stay in force for the tests that run after this one.
    SimulatedCodecs::reset();
}

// H.264 parameter sets (High 4:4:4, so that any size can be cropped to) for a picture of
// width x height, with the escapes their bytes need.
class BitWriter {
public:
    // Fills each byte from its highest bit down and appends a new byte when the last is full. The
    // bits 1, 0, 1 give 0x80 | 0x20 = 0xA0.
    void bit(bool one) {
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        if (one) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
        ++used_;
    }
    // Writes the lowest count bits of value, highest first: bits(5, 3) writes 101. A count of 0
    // writes nothing, which ue(0) relies on.
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit(((value >> i) & 1) != 0);
    }
    // Exp-Golomb code: value + 1 in binary, after as many zeros as it has digits behind its
    // leading one. ue(0) writes 1; ue(3) has coded = 4 and length = 2 and writes 00100. The value
    // has to be below the largest 32-bit number, so that adding 1 does not wrap.
    void ue(std::uint32_t value) {
        const std::uint32_t coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        bits(coded, length + 1);
    }
    // Closes the bits with a one and fills up with zeros to a whole byte, then returns header and
    // bytes with their escapes. It adds to the bits written so far, so it is called once, as the
    // last step.
    std::vector<std::uint8_t> unit(std::uint8_t header) {
        bit(true);
        while (used_ != 8) bit(false);
        std::vector<std::uint8_t> out{header};
        int zeros = 0;
        for (const auto byte : bytes_) {
            // Two zero bytes followed by 0 to 3 could be taken for a start code or an escape, so a
            // 3 goes in between: 00 00 01 becomes 00 00 03 01. The count of zeros begins again
            // after the inserted byte.
            if (zeros == 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
    // Starts as if a byte were full, so the first bit appends one and bytes_.back() is never asked
    // of an empty vector.
    int used_ = 8;
};

// H.264 stores sizes in blocks of 16 pixels, so the size is rounded up and the surplus cropped
// away. A width of 8193 gives (8193 + 15) / 16 = 513 columns, which is 8208 pixels, less a crop of
// 15. Width and height have to be at least 1. The reader knows each field only by its place, so
// the order of the calls must stay.
std::vector<std::vector<std::uint8_t>> parameterSetsOfSize(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t columns = (width + 15) / 16;
    const std::uint32_t rows = (height + 15) / 16;
    BitWriter sps;
    sps.bits(244, 8);  // High 4:4:4 Predictive
    sps.bits(0, 8);
    sps.bits(62, 8);  // level 6.2
    sps.ue(0);
    sps.ue(3);  // 4:4:4: the crop unit is one pixel
    sps.bit(false);
    sps.ue(0);
    sps.ue(0);
    sps.bit(false);
    sps.bit(false);
    sps.ue(0);
    sps.ue(2);
    sps.ue(1);
    sps.bit(false);
    // Stored as one less than the count: a picture one column wide writes 0.
    sps.ue(columns - 1);
    sps.ue(rows - 1);
    sps.bit(true);
    sps.bit(true);
    // Announces the four crop offsets that follow: left, right, top and bottom. Only right and
    // bottom are used, so the picture stays at the top left.
    sps.bit(true);
    sps.ue(0);
    sps.ue(columns * 16 - width);
    sps.ue(0);
    sps.ue(rows * 16 - height);
    sps.bit(false);
    BitWriter pps;
    pps.ue(0);
    pps.ue(0);
    pps.bit(false);
    pps.bit(false);
    pps.ue(0);
    pps.ue(0);
    pps.ue(0);
    pps.bit(false);
    pps.bits(0, 2);
    pps.ue(0);  // the three offsets, signed zero
    pps.ue(0);
    pps.ue(0);
    pps.bit(true);
    pps.bit(false);
    pps.bit(false);
    return {sps.unit(0x67), pps.unit(0x68)};
}

TEST(VideoDecoderTest, PicturesUpToEightThousandPixelsASideAndSixteenMegapixelsGetASession) {
    struct Row {
        std::uint32_t width, height;
        bool accepted;
    };
    // The rows stand on both sides of two limits, 8192 pixels a side and 8192 x 2048 = 16777216 in
    // all. 4097 x 4096 has sides that fit but is 16781312 pixels, so it is refused; 8193 x 16 is
    // small but too wide.
    const Row rows[] = {{1, 1, true},        {8192, 16, true},     {16, 8192, true},   {8192, 2048, true},
                        {2048, 8192, true},  {8193, 16, false},    {16, 8193, false},  {4097, 4096, false},
                        {8192, 8192, false}, {8193, 8193, false}};
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1);
    const auto real = VideoPayload::decode(VideoCodec::h264, frames[0].payload);
    const auto units = real.avcc();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        // The parameter sets claim the row's size while the units still hold a picture of 640 x
        // 360. An accepted row may therefore fail later, with another text than the size error.
        const VideoPayload payload(VideoCodec::h264, parameterSetsOfSize(row.width, row.height), units);
        VideoDecoder decoder(VideoCodec::h264);
        const auto error = errorOf([&] { decoder.decode(payload.encoded(), 1); });
        // The format is counted before the size is checked, so refused rows have a revision too.
        EXPECT_EQ(decoder.formatRevision(), 1);
        // Past the size check a session exists, whatever its frames then turn out to be.
        EXPECT_EQ(error == "Video dimensions exceed decoder limit", !row.accepted) << error;
        EXPECT_EQ(decoder.usesHardwareAcceleration().has_value(), row.accepted);
        if (row.accepted) continue;
        // Refused again the same way, each time a revision.
        EXPECT_EQ(errorOf([&] { decoder.decode(payload.encoded(), 2); }), "Video dimensions exceed decoder limit");
        EXPECT_EQ(decoder.formatRevision(), 2);
        // A stream of a size it takes then decodes.
        const auto picture = decoder.decode(frames[0].payload, 3);
        EXPECT_EQ(picture->width(), 640);
        EXPECT_EQ(decoder.formatRevision(), 3);
    }
}

// Results of asynchronous decodes as "index: marker" or "index: error".
struct Outcomes {
    // Filled in the order in which the completions run, not in the order of the calls.
    std::vector<std::string> seen;
    // The completion keeps a pointer to this object, so the object has to outlive the decoder,
    // whose destruction still runs completions. In the fixture it does: decoders are locals of the
    // test and outcomes is a member.
    VideoDecoder::Completion completion(int index) {
        return [this, index](DecodedVideoResult result) {
            if (auto* frame = std::get_if<DecodedVideoFrame>(&result)) {
                // A picture whose marker cannot be read is written as 0, which is no frame's
                // number.
                seen.push_back(std::to_string(index) + ": " + std::to_string(markerOf(*frame->pixelBuffer).value_or(0)));
            } else {
                // An exception_ptr does not show its text, so it is thrown again and caught by
                // errorOf.
                seen.push_back(std::to_string(index) + ": " + errorOf([&] { std::rethrow_exception(std::get<std::exception_ptr>(result)); }));
            }
        };
    }
};

class VideoDecoderInFlightTest : public ::testing::Test {
protected:
    // Set after the fixture's members are built, so the frames are encoded before decoded ones are
    // held back.
    void SetUp() override { SimulatedCodecs::setDecodedFramesHeld(true); }
    void TearDown() override { SimulatedCodecs::reset(); }

    const std::vector<testing::EncodedFrame> frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 3);
    Outcomes outcomes;
};

TEST_F(VideoDecoderInFlightTest, EachCompletionComesWithItsOwnFrameInWhateverOrderTheDecoderFinishes) {
    VideoDecoder decoder(VideoCodec::h264);
    for (int i = 0; i < 3; ++i) decoder.decodeAsync(frames[i].payload, frames[i].timestamp, std::nullopt, outcomes.completion(i));
    EXPECT_EQ(decoder.pendingAsyncCount(), 3u);
    EXPECT_TRUE(outcomes.seen.empty());
    // The argument is a place among the frames still held. Releasing 2 leaves frames 0 and 1;
    // releasing 0 twice then gives frame 0 and after it frame 1.
    ASSERT_TRUE(SimulatedCodecs::releaseDecodedFrame(2));
    ASSERT_TRUE(SimulatedCodecs::releaseDecodedFrame(0));
    ASSERT_TRUE(SimulatedCodecs::releaseDecodedFrame(0));
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"2: 3", "0: 1", "1: 2"}));
    EXPECT_EQ(decoder.pendingAsyncCount(), 0u);
}

TEST_F(VideoDecoderInFlightTest, CancellingFailsEachFrameInFlightOnceAndEveryLaterCall) {
    VideoDecoder decoder(VideoCodec::h264);
    for (int i = 0; i < 3; ++i) decoder.decodeAsync(frames[i].payload, frames[i].timestamp, std::nullopt, outcomes.completion(i));
    decoder.cancelPendingDecodes();
    const std::vector<std::string> cancelled{"0: decoder cancelled", "1: decoder cancelled", "2: decoder cancelled"};
    // All three completions have run before cancelPendingDecodes() returns, in the order of the
    // requests.
    EXPECT_EQ(outcomes.seen, cancelled);
    EXPECT_EQ(decoder.pendingAsyncCount(), 0u);
    // The decoder's late outputs find no request.
    while (SimulatedCodecs::releaseDecodedFrame()) {
    }
    decoder.cancelPendingDecodes();
    EXPECT_EQ(outcomes.seen, cancelled);
    // A call refused at once reports only by throwing. Its completion is not run, so no entry for
    // index 3 appears.
    EXPECT_EQ(errorOf([&] { decoder.decodeAsync(frames[0].payload, 1, std::nullopt, outcomes.completion(3)); }),
              "decoder cancelled");
    EXPECT_EQ(outcomes.seen, cancelled);
}

TEST_F(VideoDecoderInFlightTest, ANewFormatFailsTheFramesStillInFlightAndARetryReplacesIt) {
    const auto large = encodeFrames(VideoCodec::h264, HEVCProfile::main, 960, 540, 1);
    VideoDecoder decoder(VideoCodec::h264);
    decoder.decodeAsync(frames[0].payload, 1, std::nullopt, outcomes.completion(0));
    decoder.decodeAsync(frames[1].payload, 2, std::nullopt, outcomes.completion(1));
    // The decoder does not finish them: the wait at the format change gives up.
    EXPECT_EQ(errorOf([&] { decoder.decodeAsync(large[0].payload, 3, std::nullopt, outcomes.completion(2)); }),
              "wait for decoder format change: OSStatus -12909");
    // Only the two frames of the old format reach their completions. Request 2 failed by the
    // exception above and is absent here.
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"0: decoder format changed", "1: decoder format changed"}));
    EXPECT_EQ(decoder.pendingAsyncCount(), 0u);
    // The new format was not taken over when the wait failed, so the retry is the one that counts
    // as revision 2.
    EXPECT_EQ(decoder.formatRevision(), 1);
    EXPECT_EQ(SimulatedCodecs::heldDecodedFrames(), 0u);  // gone with the old session

    // The retry can now complete during its call, so its outcome can be read right after it.
    SimulatedCodecs::setDecodedFramesHeld(false);
    decoder.decodeAsync(large[0].payload, 4, std::nullopt, outcomes.completion(3));
    EXPECT_EQ(decoder.formatRevision(), 2);
    EXPECT_EQ(outcomes.seen.back(), "3: 1");
}

TEST_F(VideoDecoderInFlightTest, AtMostTheBoundIsInFlightAndReleasingOneMakesRoom) {
    for (const std::int64_t bound : {16, 20}) {
        SCOPED_TRACE(bound);
        VideoDecoder decoder(VideoCodec::h264, false, bound);
        // Payload and timestamp are the same each time: the bound counts requests, not different
        // frames.
        for (std::int64_t i = 0; i < bound; ++i) decoder.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {});
        EXPECT_EQ(errorOf([&] { decoder.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {}); }),
                  "too many pending video frames");
        ASSERT_TRUE(SimulatedCodecs::releaseDecodedFrame());
        // Empty text means that the call was accepted. One request left and one came, so the
        // number pending is back at the bound.
        EXPECT_EQ(errorOf([&] { decoder.decodeAsync(frames[0].payload, 1, std::nullopt, [](DecodedVideoResult) {}); }), "");
        EXPECT_EQ(decoder.pendingAsyncCount(), static_cast<std::size_t>(bound));
    }
}

TEST_F(VideoDecoderInFlightTest, ReleasingTheDecoderFailsWhatIsStillInFlight) {
    {
        // The inner block ends the decoder's life while both frames are held, so its destructor
        // has to fail them before the outcomes are read.
        VideoDecoder decoder(VideoCodec::h264);
        decoder.decodeAsync(frames[0].payload, 1, std::nullopt, outcomes.completion(0));
        decoder.decodeAsync(frames[1].payload, 2, std::nullopt, outcomes.completion(1));
    }
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"0: decoder closed", "1: decoder closed"}));
    EXPECT_EQ(SimulatedCodecs::heldDecodedFrames(), 0u);
}

TEST(VideoDecoderTest, RequestNumbersSkipZeroAndTheOnesInFlight) {
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        const char* name;
        std::uint64_t previous;
        std::set<std::uint64_t> inFlight;
        std::uint64_t next;
    };
    const Row rows[] = {
        {"first", 0, {}, 1},
        {"after 5 with 6 and 7 in flight", 5, {6, 7}, 8},
        {"wraps past 0", last, {}, 1},
        {"wraps past 0 and 1 in flight", last, {1, 2}, 3},
        {"the last one is still free", last - 1, {}, last},
        {"the last one in flight", last - 1, {last}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The number is tried upwards from previous + 1, past 0 and those the callback reports in
        // flight. From the last number the sum wraps to 0, which is skipped; with 1 and 2 in
        // flight the result is 3.
        EXPECT_EQ(VideoDecoder::nextRequestID(row.previous, [&](std::uint64_t id) { return row.inFlight.contains(id); }),
                  row.next);
    }
}

TEST(VideoDecoderTest, PendingBoundIsClampedToTheWindow) {
    // The bound is held to 16 to 32: 64 becomes 32, 4 becomes 16, and 20 is kept.
    EXPECT_EQ(VideoDecoder(VideoCodec::h264, false, 64).maximumPendingFrames(), 32);
    EXPECT_EQ(VideoDecoder(VideoCodec::h264, false, 4).maximumPendingFrames(), 16);
    EXPECT_EQ(VideoDecoder(VideoCodec::h264, false, 20).maximumPendingFrames(), 20);
}

}  // namespace
}  // namespace kavri
