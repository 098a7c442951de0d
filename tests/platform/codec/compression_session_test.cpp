/*
 * Drives a CompressionSession with synthetic BGRA pictures and checks what comes back, mostly at
 * 320x180. The fixture's callback appends each result to a shared vector under a mutex. Tests
 * submit frames, call completeFrames to have pending output delivered, and then read that vector
 * by index. To judge the bitstream itself, samples are rewritten as Annex B and handed to
 * libavcodec, either one unit in a fresh decoder or a whole stream in one decoder. Failure cases
 * are set up through process-wide SimulatedCodecs switches, which the fixture resets after each
 * test.
 */
#include "platform/codec/compression_session.hpp"

#include "platform/codec/codec_status.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <mutex>

namespace kavri {
namespace {

// One callback delivery. The reference is optional because many tests submit frames without one,
// and the sample must be dereferenced only after the status has been found ok.
struct Output {
    std::optional<std::uint64_t> reference;
    std::int32_t status = 0;
    std::shared_ptr<const SampleBuffer> sample;
};

// A smooth gradient whose blue and red channels move with phase, so successive frames differ but
// still compress well. The casts wrap at 256: x = 300 with phase 0 gives a blue value of 44.
std::shared_ptr<PixelBuffer> picture(int width, int height, int phase) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBuffer::bgra(width, height));
    auto& plane = buffer->planes().front();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are located by bytesPerRow rather than width * 4, because a buffer may pad its
            // rows. The byte order within a pixel is blue, green, red, alpha.
            auto* pixel = plane.bytes.data() + y * plane.bytesPerRow + x * 4;
            pixel[0] = static_cast<std::uint8_t>(x + phase);
            pixel[1] = static_cast<std::uint8_t>(y * 2);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) + phase);
            pixel[3] = 255;
        }
    }
    return buffer;
}

// A picture that barely compresses, so the encoder spends whatever rate it is given.
std::shared_ptr<PixelBuffer> noise(int width, int height, std::uint32_t seed) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBuffer::bgra(width, height));
    auto& plane = buffer->planes().front();
    // The multiplication spreads neighbouring seeds far apart, so frames made with seeds 1 and 2
    // share no visible pattern. Unsigned arithmetic wraps, and the same seed gives the same
    // picture on every run.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            auto* pixel = plane.bytes.data() + y * plane.bytesPerRow + x * 4;
            // The top three bytes of the state are used and the lowest is dropped, since the low
            // bits of such a generator repeat after short periods.
            pixel[0] = static_cast<std::uint8_t>(state >> 24);
            pixel[1] = static_cast<std::uint8_t>(state >> 16);
            pixel[2] = static_cast<std::uint8_t>(state >> 8);
            pixel[3] = 255;
        }
    }
    return buffer;
}

// Decodes parameter sets plus length-prefixed units and answers the picture's size, format and
// colour tags.
struct Decoded {
    // The -1 defaults mean that no picture came out. Zero would not do for the format, because
    // AV_PIX_FMT_YUV420P is itself 0 and a failed decode would look like a 4:2:0 picture.
    int width = 0;
    int height = 0;
    int format = -1;
    int primaries = -1;
    int transfer = -1;
    int matrix = -1;
};

// Writes the parameter sets first, since the decoder needs them before any picture data, and then
// each unit with its length replaced by a start code. For example, 00 00 00 02 65 88 becomes 00 00
// 00 01 65 88.
std::vector<std::uint8_t> annexBStream(const FormatDescription& format, const std::vector<std::uint8_t>& units) {
    std::vector<std::uint8_t> annexB;
    for (const auto& set : format.parameterSets()) {
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), set.begin(), set.end());
    }
    // A length field is four big-endian bytes, so the loop stops when fewer than four remain. With
    // a length of 2 at i = 0, the payload is bytes 4 and 5 and i moves on to 6.
    for (std::size_t i = 0; i + 4 <= units.size();) {
        const std::size_t length = (std::size_t{units[i]} << 24) | (std::size_t{units[i + 1]} << 16) |
                                   (std::size_t{units[i + 2]} << 8) | units[i + 3];
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), units.begin() + static_cast<std::ptrdiff_t>(i + 4),
                      units.begin() + static_cast<std::ptrdiff_t>(i + 4 + length));
        i += 4 + length;
    }
    return annexB;
}

// Uses a new decoder for one sample, so success shows that the sample depends on no earlier frame.
// When sending or receiving fails, the result keeps its -1 fields and the caller's size checks
// fail.
Decoded decode(bool hevc, const FormatDescription& format, const std::vector<std::uint8_t>& units) {
    const auto annexB = annexBStream(format, units);
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    // av_new_packet also allocates the zeroed padding that libavcodec requires after the data,
    // which the plain vector does not have.
    av_new_packet(packet, static_cast<int>(annexB.size()));
    std::copy(annexB.begin(), annexB.end(), packet->data);
    AVFrame* frame = av_frame_alloc();
    Decoded result;
    if (avcodec_send_packet(context, packet) == 0) {
        // The null packet starts draining. Without it the decoder may hold the only picture back
        // while it waits for more input.
        avcodec_send_packet(context, nullptr);
        if (avcodec_receive_frame(context, frame) == 0) {
            result = Decoded{frame->width,           frame->height,    frame->format,
                             frame->color_primaries, frame->color_trc, frame->colorspace};
        }
    }
    // The result holds plain integers copied out of the frame, so it stays valid after the frame
    // and the context are freed.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

// One decoder fed a whole stream in order, as a viewer would; counts the pictures that come out
// at the expected size and any the decoder refuses.
class StreamDecoder {
public:
    // Opens the decoder once and keeps it for the object's lifetime, so reference pictures carry
    // over from one feed to the next. The packet and frame are allocated here and reused by every
    // send.
    explicit StreamDecoder(bool hevc) {
        const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        EXPECT_EQ(avcodec_open2(context_, codec, nullptr), 0);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~StreamDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    // The object owns three raw libav pointers that its destructor frees, so a copy would free
    // them twice.
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The sample's parameter sets go in front of its units every time, so the decoder sees them
    // repeated ahead of each frame.
    void feed(const SampleBuffer& sample) { send(annexBStream(*sample.videoFormat, *sample.dataBuffer)); }
    // An empty vector becomes a null packet, which drains the pictures still held. Call it once,
    // after the last feed: a draining decoder turns away further packets, and these would count as
    // refused.
    void finish() { send({}); }

    int pictures = 0;
    int wrongSize = 0;
    int refused = 0;

private:
    void send(const std::vector<std::uint8_t>& bytes) {
        // Stays null for empty input, which is how libavcodec is told that the stream has ended.
        AVPacket* packet = nullptr;
        if (!bytes.empty()) {
            av_new_packet(packet_, static_cast<int>(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), packet_->data);
            packet = packet_;
        }
        // Any negative result counts as a refusal. The loop below takes out every ready picture
        // after each send, so the next packet is not turned away merely because output is waiting.
        if (avcodec_send_packet(context_, packet) < 0) {
            ++refused;
        }
        // The decoder keeps its own reference to the data, so the packet can be emptied here for
        // the next call. On the draining call it is already blank and this changes nothing.
        av_packet_unref(packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            ++pictures;
            // The expected size is fixed at the 320x180 that the fixture's sessions use, so a
            // stream of another size would need this changed.
            if (frame_->width != 320 || frame_->height != 180) ++wrongSize;
            // A picture decoded with errors still comes out, so it counts in both pictures and
            // refused. Checking the picture count alone would miss concealed damage.
            if (frame_->decode_error_flags != 0) ++refused;
            av_frame_unref(frame_);
        }
    }

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

class CompressionSessionTest : public ::testing::Test {
protected:
    // The switches are static and outlive a test, so one left on would make session creation fail
    // in whichever test runs next.
    void TearDown() override { SimulatedCodecs::reset(); }

    // Gives a 320x180 session that is already configured. The profile must belong to the codec,
    // because a mismatch makes setProperties fail and the expectation below with it. Without
    // encoderRequirements the session is created with no demands on the encoder.
    std::shared_ptr<CompressionSession> make(std::uint32_t codec, std::string_view profile,
                                             std::optional<EncoderRequirements> encoderRequirements = {}) {
        std::shared_ptr<CompressionSession> session;
        const auto status = CompressionSession::create(
            320, 180, codec, encoderRequirements,
            [this](std::optional<std::uint64_t> reference, std::int32_t status, std::uint32_t,
                   std::shared_ptr<const SampleBuffer> sample) {
                std::lock_guard lock(mutex);
                outputs.push_back(Output{reference, status, std::move(sample)});
            },
            session);
        EXPECT_EQ(status, CodecStatus::ok);
        CompressionProperties properties;
        properties.realTime = true;
        // With reordering off, frames are expected back in the order they were submitted, which is
        // what lets the tests match outputs[i] with the i-th frame.
        properties.allowFrameReordering = false;
        properties.profileLevel = std::string(profile);
        properties.expectedFrameRate = 30;
        // This is the starting rate that the bit rate test compares its first change with, so the
        // two values must change together.
        properties.averageBitRate = 2'000'000;
        EXPECT_EQ(session->setProperties(properties), CodecStatus::ok);
        return session;
    }

    std::mutex mutex;
    std::vector<Output> outputs;
};

// Encodes three frames per codec and profile and asks for a key frame on the third. Frames 0 and 2
// must then be sync samples and frame 1 must not be, which is the i == 1 comparison below.
TEST_F(CompressionSessionTest, EachCodecGivesDecodablePicturesWithParameterSetsOnEveryFrame) {
    struct Row {
        const char* name;
        std::uint32_t codec;
        std::string_view profile;
        int expectedFormat;
    };
    const Row rows[] = {{"h264", VideoCodecType::h264, ProfileLevel::h264HighAuto, AV_PIX_FMT_YUV420P},
                        {"hevc", VideoCodecType::hevc, ProfileLevel::hevcMainAuto, AV_PIX_FMT_YUV420P},
                        {"hevc444", VideoCodecType::hevc, ProfileLevel::hevcMain44410Auto, AV_PIX_FMT_YUV444P10LE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Outputs of the previous row would otherwise shift the indices. The earlier session has
        // been invalidated by then.
        outputs.clear();
        auto session = make(row.codec, row.profile);
        ASSERT_EQ(session->prepareToEncodeFrames(), CodecStatus::ok);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(session->encodeFrame(picture(320, 180, i * 7), MediaTime::make(i, 30), MediaTime::invalid(),
                                           FrameProperties{i == 2}, static_cast<std::uint64_t>(i + 1)),
                      CodecStatus::ok);
        }
        ASSERT_EQ(session->completeFrames(MediaTime::invalid()), CodecStatus::ok);
        ASSERT_EQ(outputs.size(), 3u);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const auto& output = outputs[i];
            ASSERT_EQ(output.status, CodecStatus::ok);
            ASSERT_TRUE(output.sample);
            // References were submitted as i + 1, so they run 1, 2, 3, and a lost reference cannot
            // pass for the first frame's value.
            EXPECT_EQ(output.reference, i + 1);
            EXPECT_EQ(output.sample->presentationTime, MediaTime::make(static_cast<std::int64_t>(i), 30));
            ASSERT_TRUE(output.sample->videoFormat);
            // HEVC needs at least a VPS, an SPS and a PPS, while H.264 has no VPS and needs two
            // sets. More are allowed, hence the lower bound.
            EXPECT_GE(output.sample->videoFormat->parameterSets().size(), row.codec == VideoCodecType::hevc ? 3u : 2u);
            const auto* notSync = output.sample->firstAttachment()->find(SampleAttachmentKey::notSync);
            ASSERT_NE(notSync, nullptr);
            EXPECT_EQ(*notSync->boolean(), i == 1) << "frame " << i;
        }
        // Every unit stands alone behind its own parameter sets: the key frame decodes by itself.
        const auto& last = *outputs[2].sample;
        const auto decoded = decode(row.codec == VideoCodecType::hevc, *last.videoFormat, *last.dataBuffer);
        EXPECT_EQ(decoded.width, 320);
        EXPECT_EQ(decoded.height, 180);
        EXPECT_EQ(decoded.format, row.expectedFormat);
        session->invalidate();
    }
}

TEST_F(CompressionSessionTest, OutputCarriesTheSessionColourTags) {
    auto session = make(VideoCodecType::hevc, ProfileLevel::hevcMainAuto);
    // Only the colour fields are set in this second call, which comes before the first frame so
    // that the first parameter sets already carry the tags.
    CompressionProperties colour;
    colour.colorPrimaries = std::string(ImageBufferTag::primariesP3_D65);
    colour.transferFunction = std::string(ImageBufferTag::transferSRGB);
    colour.yCbCrMatrix = std::string(ImageBufferTag::matrixITU_R_709_2);
    ASSERT_EQ(session->setProperties(colour), CodecStatus::ok);
    ASSERT_EQ(session->encodeFrame(picture(320, 180, 0), MediaTime::make(0, 30), MediaTime::invalid(), {}, {}),
              CodecStatus::ok);
    session->completeFrames(MediaTime::invalid());
    ASSERT_EQ(outputs.size(), 1u);
    const auto* extensions = outputs[0].sample->videoFormat->extensions()->dictionary();
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(*extensions->find(FormatDescriptionKey::colorPrimaries)->text(), ImageBufferTag::primariesP3_D65);
    EXPECT_EQ(*extensions->find(FormatDescriptionKey::transferFunction)->text(), ImageBufferTag::transferSRGB);
    EXPECT_NE(extensions->find(FormatDescriptionKey::sampleDescriptionExtensionAtoms), nullptr);
    // The stream itself says the same, for a viewer that reads only the picture.
    const auto decoded = decode(true, *outputs[0].sample->videoFormat, *outputs[0].sample->dataBuffer);
    // SMPTE432 is libavcodec's name for P3 with a D65 white point, and IEC61966_2_1 is its name
    // for the sRGB curve, so these are the same three tags as set above.
    EXPECT_EQ(decoded.primaries, AVCOL_PRI_SMPTE432);
    EXPECT_EQ(decoded.transfer, AVCOL_TRC_IEC61966_2_1);
    EXPECT_EQ(decoded.matrix, AVCOL_SPC_BT709);
}

// Creation succeeds because no profile is involved yet. The mismatch can only show in
// setProperties, so callers have to check that status too.
TEST_F(CompressionSessionTest, HevcProfileOnH264SessionIsRefused) {
    std::shared_ptr<CompressionSession> session;
    ASSERT_EQ(CompressionSession::create(320, 180, VideoCodecType::h264, {}, [](auto, auto, auto, auto) {}, session),
              CodecStatus::ok);
    CompressionProperties properties;
    properties.profileLevel = std::string(ProfileLevel::hevcMain44410Auto);
    EXPECT_NE(session->setProperties(properties), CodecStatus::ok);
}

// The first requirement asks for hardware and the second for low latency. With low latency
// refused, {true, true} fails while {true, false} passes. The switches add up, so at the last two
// calls both are on, and only a request without requirements still succeeds.
TEST_F(CompressionSessionTest, RefusedHardwareAndLowLatencyFailCreation) {
    std::shared_ptr<CompressionSession> session;
    auto noop = [](auto, auto, auto, auto) {};
    SimulatedCodecs::setLowLatencyRefused(true);
    EXPECT_EQ(CompressionSession::create(320, 180, VideoCodecType::h264, EncoderRequirements{true, true}, noop, session),
              CodecStatus::encoderNotFound);
    EXPECT_EQ(CompressionSession::create(320, 180, VideoCodecType::h264, EncoderRequirements{true, false}, noop,
                                         session),
              CodecStatus::ok);
    SimulatedCodecs::setHardwareRefused(true);
    EXPECT_EQ(CompressionSession::create(320, 180, VideoCodecType::h264, EncoderRequirements{true, false}, noop,
                                         session),
              CodecStatus::encoderNotFound);
    EXPECT_EQ(CompressionSession::create(320, 180, VideoCodecType::h264, std::nullopt, noop, session), CodecStatus::ok);
}

// A Mac without one codec's hardware encoder still has the other's, and software for both.
TEST_F(CompressionSessionTest, AMissingHardwareEncoderRefusesOnlyItsCodec) {
    auto noop = [](auto, auto, auto, auto) {};
    for (const auto missing : {VideoCodecType::h264, VideoCodecType::hevc}) {
        SCOPED_TRACE(missing == VideoCodecType::hevc ? "no hevc encoder" : "no h264 encoder");
        // Clears the codec marked missing in the previous pass, so that exactly one lacks its
        // encoder at a time.
        SimulatedCodecs::reset();
        SimulatedCodecs::setHardwareEncoderMissing(missing, true);
        for (const auto codec : {VideoCodecType::h264, VideoCodecType::hevc}) {
            SCOPED_TRACE(codec == VideoCodecType::hevc ? "hevc session" : "h264 session");
            std::shared_ptr<CompressionSession> session;
            EXPECT_EQ(CompressionSession::create(320, 180, codec, EncoderRequirements{true, false}, noop, session),
                      codec == missing ? CodecStatus::encoderNotFound : CodecStatus::ok);
            // A refused creation must leave the pointer null, so callers may test the pointer as
            // well as the status.
            EXPECT_EQ(session != nullptr, codec != missing);
            if (session) session->invalidate();
            // Emptied so that the session seen after the next create can only come from that call.
            session.reset();
            EXPECT_EQ(CompressionSession::create(320, 180, codec, std::nullopt, noop, session), CodecStatus::ok);
            if (session) session->invalidate();
        }
    }
    // The last pass left HEVC marked missing. Creating an HEVC hardware session now shows that
    // reset really restores it.
    SimulatedCodecs::reset();
    std::shared_ptr<CompressionSession> session;
    EXPECT_EQ(CompressionSession::create(320, 180, VideoCodecType::hevc, EncoderRequirements{true, false}, noop, session),
              CodecStatus::ok);
    if (session) session->invalidate();
}

// Changes the rate while the first frame may still be pending, without completing it first. Both
// frames must still come out, which the count of two checks.
TEST_F(CompressionSessionTest, BitRateChangesKeepEncoding) {
    for (const auto codec : {VideoCodecType::h264, VideoCodecType::hevc}) {
        SCOPED_TRACE(codec == VideoCodecType::hevc ? "hevc" : "h264");
        outputs.clear();
        auto session = make(codec, codec == VideoCodecType::hevc ? ProfileLevel::hevcMainAuto : ProfileLevel::h264HighAuto);
        session->encodeFrame(picture(320, 180, 0), MediaTime::make(0, 30), MediaTime::invalid(), {}, {});
        CompressionProperties rate;
        rate.averageBitRate = 500'000;
        ASSERT_EQ(session->setProperties(rate), CodecStatus::ok);
        session->encodeFrame(picture(320, 180, 3), MediaTime::make(1, 30), MediaTime::invalid(), {}, {});
        session->completeFrames(MediaTime::invalid());
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[1].status, CodecStatus::ok);
    }
}

// The host's rate control moves the rate every second or so; a key frame on every move would
// arrive just when the link has the least room. Each change must show in the two seconds after
// it, in the running stream.
TEST_F(CompressionSessionTest, BitRateChangesTakeEffectInPlaceWithoutKeyFrames) {
    struct Row {
        const char* name;
        std::uint32_t codec;
        std::string_view profile;
    };
    const Row rows[] = {{"h264", VideoCodecType::h264, ProfileLevel::h264HighAuto},
                        {"hevc", VideoCodecType::hevc, ProfileLevel::hevcMainAuto}};
    constexpr int fps = 30;
    // 60 frames, or two seconds at 30 fps, are encoded at each rate. The measurement below relies
    // on this length.
    constexpr int framesPerRate = 2 * fps;
    // Ten changes, each by a factor of three or more against the one before.
    const int rates[] = {600'000, 1'800'000, 500'000, 2'000'000, 600'000,
                         2'200'000, 400'000, 1'600'000, 500'000, 2'400'000};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        outputs.clear();
        // Asks for low latency but does not insist on hardware.
        auto session = make(row.codec, row.profile, EncoderRequirements{false, true});
        ASSERT_EQ(session->prepareToEncodeFrames(), CodecStatus::ok);
        std::uint32_t seed = 0;
        // The index is read before the seed is raised, so the first frame has time 0 and noise
        // seed 1. A failed ASSERT in here leaves only the lambda, so the loops keep submitting.
        auto submit = [&] {
            const auto index = static_cast<std::int64_t>(seed);
            ASSERT_EQ(session->encodeFrame(noise(320, 180, ++seed), MediaTime::make(index, fps), MediaTime::invalid(),
                                           {}, {}),
                      CodecStatus::ok);
        };
        for (int i = 0; i < framesPerRate; ++i) submit();
        for (const int rate : rates) {
            // Frames still pending belong to the old rate. Completing them first puts the change
            // exactly on a multiple of 60 frames, which is how the outputs are split into segments
            // later.
            ASSERT_EQ(session->completeFrames(MediaTime::invalid()), CodecStatus::ok);
            CompressionProperties change;
            change.averageBitRate = rate;
            ASSERT_EQ(session->setProperties(change), CodecStatus::ok);
            for (int i = 0; i < framesPerRate; ++i) submit();
        }
        ASSERT_EQ(session->completeFrames(MediaTime::invalid()), CodecStatus::ok);
        session->invalidate();

        // One segment at the starting rate plus one per change: 11 segments of 60 frames, so 660
        // outputs, with no frame dropped.
        const std::size_t segments = std::size(rates) + 1;
        ASSERT_EQ(outputs.size(), segments * framesPerRate);
        StreamDecoder decoder(row.codec == VideoCodecType::hevc);
        std::vector<double> bitsPerSecond(segments, 0);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            ASSERT_EQ(outputs[i].status, CodecStatus::ok) << "frame " << i;
            const auto& sample = *outputs[i].sample;
            // Only the very first frame may be a key frame. A restarted encoder would show up here
            // as a second one at a segment boundary.
            const bool keyframe = !*sample.firstAttachment()->find(SampleAttachmentKey::notSync)->boolean();
            EXPECT_EQ(keyframe, i == 0) << "frame " << i;
            decoder.feed(sample);
            // Integer division picks the segment: frame 59 falls in 0 and frame 60 in 1. Bytes
            // become bits and are halved for the two seconds, so 60 frames of 2,500 bytes give
            // 600,000 bit/s.
            bitsPerSecond[i / framesPerRate] += double(sample.dataBuffer->size()) * 8 / 2;
        }
        decoder.finish();
        EXPECT_EQ(decoder.pictures, static_cast<int>(outputs.size()));
        EXPECT_EQ(decoder.wrongSize, 0);
        EXPECT_EQ(decoder.refused, 0);
        // Every change moves the stream at least half way by its factor, in its direction, and no
        // stream runs far over the rate it was given.
        for (std::size_t i = 1; i < segments; ++i) {
            // The first change is measured against the starting rate from make: 600,000 /
            // 2,000,000 = 0.3. The square root is half way on a ratio scale, so the measured ratio
            // must be below about 0.55. The next change asks for a factor of 3 and must exceed
            // about 1.73.
            const double wanted = double(rates[i - 1]) / (i == 1 ? 2'000'000.0 : double(rates[i - 2]));
            const double got = bitsPerSecond[i] / bitsPerSecond[i - 1];
            SCOPED_TRACE("change " + std::to_string(i) + " to " + std::to_string(rates[i - 1]) + ": " +
                         std::to_string(bitsPerSecond[i - 1]) + " -> " + std::to_string(bitsPerSecond[i]) + " bit/s");
            if (wanted > 1) {
                EXPECT_GT(got, std::sqrt(wanted));
            } else {
                EXPECT_LT(got, std::sqrt(wanted));
            }
            // The ceiling leaves a quarter on top, so 600,000 allows up to 750,000 bit/s. Segment
            // 0 is not checked, as the loop starts at 1.
            EXPECT_LT(bitsPerSecond[i], 1.25 * rates[i - 1]);
        }
    }
}

// The encoder reads width x 4 bytes of every row: a plane that holds less is refused, not read.
TEST_F(CompressionSessionTest, PicturesWithShortPlanesAreRefused) {
    // Allocates exactly bytesPerRow * height bytes, so the plane's stated size and its storage
    // agree and only the mismatch with the picture is being tested.
    auto plane = [](int width, int height, std::size_t bytesPerRow) {
        PixelPlane result;
        result.width = width;
        result.height = height;
        result.bytesPerRow = bytesPerRow;
        result.bytes.assign(bytesPerRow * static_cast<std::size_t>(height), 0);
        return result;
    };
    struct Row {
        const char* name;
        PixelPlane plane;
    };
    const Row rows[] = {
        {"fewer rows than the picture", plane(320, 10, 320 * 4)},
        {"rows narrower than the picture", plane(100, 180, 100 * 4)},
    };
    auto session = make(VideoCodecType::h264, ProfileLevel::h264HighAuto);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The buffer claims 320x180, which needs 230,400 bytes, but the ten-row plane holds only
        // 12,800.
        auto image = std::make_shared<PixelBuffer>(320, 180, PixelFormat::bgra32, std::vector<PixelPlane>{row.plane});
        EXPECT_EQ(session->encodeFrame(image, MediaTime::make(0, 30), MediaTime::invalid(), {}, {}),
                  CodecStatus::parameterError);
    }
    // A refusal must leave the session usable and produce no output, so the single result below
    // belongs to this valid frame.
    ASSERT_EQ(session->encodeFrame(picture(320, 180, 0), MediaTime::make(0, 30), MediaTime::invalid(), {}, {}),
              CodecStatus::ok);
    session->completeFrames(MediaTime::invalid());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].status, CodecStatus::ok);
}

TEST_F(CompressionSessionTest, InvalidatedSessionRefusesFrames) {
    auto session = make(VideoCodecType::h264, ProfileLevel::h264HighAuto);
    session->invalidate();
    // The second call checks that invalidating twice does no harm, as can happen when several
    // owners shut a session down.
    session->invalidate();
    EXPECT_EQ(session->encodeFrame(picture(320, 180, 0), MediaTime::make(0, 30), MediaTime::invalid(), {}, {}),
              CodecStatus::invalidSession);
}

}  // namespace
}  // namespace kavri
