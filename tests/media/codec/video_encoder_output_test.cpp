// The encoder against a fake compression session: what it asks of the session, how it reads
// each compressed sample, and every error text it gives.
#include "KavriMac/media/video_encoder.hpp"

#include "KavriMac/wire/video_payload.hpp"
#include "platform/codec/codec_status.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "tests/media/codec/fake_compression_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

// These sets and units make up the smallest sample that the encoder accepts here, and the payload
// checks below compare against them byte for byte.
const Bytes sps{0x67, 0x42, 0x00, 0x1f};
const Bytes pps{0x68, 0xce, 0x3c, 0x80};
// The first four bytes are a big-endian length of 2, and the two bytes after it are the unit
// itself. A unit of another size needs its prefix changed to match.
const Bytes units{0, 0, 0, 2, 0x65, 0x88};

// Collects what the encoder hands to its callbacks, one entry per frame in three parallel vectors,
// so index i in each of them belongs to the same frame. There is no lock, because the tests read
// the vectors straight after the fake session has emitted.
struct Outputs {
    std::vector<Bytes> payloads;
    std::vector<bool> keyframes;
    std::vector<std::uint64_t> timestamps;
    std::vector<std::string> errors;

    // Both callbacks capture the address of this object, so it must stay in place for as long as
    // the encoder can call them. Assigning a fresh value, as in outputs = {}, empties the vectors
    // but keeps the address, so an attached encoder goes on reporting here.
    void attach(VideoEncoder& encoder) {
        encoder.setOnFrame([this](Bytes payload, bool keyframe, std::uint64_t timestamp) {
            payloads.push_back(std::move(payload));
            keyframes.push_back(keyframe);
            timestamps.push_back(timestamp);
        });
        encoder.setOnError([this](const KavriError& error) { errors.emplace_back(error.what()); });
    }
};

// Builds a sample that the encoder turns into a payload without error. The failure rows start from
// it and spoil one thing, so that the error they get can come from that one thing alone. The
// default time is 1/30 s.
std::shared_ptr<SampleBuffer> sample(std::uint32_t codecType = VideoCodecType::h264,
                                     std::vector<Bytes> parameterSets = {sps, pps}, Bytes data = units) {
    auto made = std::make_shared<SampleBuffer>();
    made->videoFormat = std::make_shared<FormatDescription>(codecType, 640, 360, std::nullopt, std::move(parameterSets));
    made->dataBuffer = std::move(data);
    made->presentationTime = MediaTime::make(1, 30);
    return made;
}

// Wraps the flag in a dictionary, the form in which a sample carries its attachments. The sense is
// inverted: true marks a frame that is not a key frame.
MediaValue notSync(bool value) {
    MediaDictionary attachment;
    attachment.set(std::string(SampleAttachmentKey::notSync), value);
    return MediaValue(std::move(attachment));
}

// Joins an encoder to the fake sessions and to the collected outputs. Members are destroyed in
// reverse order of declaration, so the fixture lets go of its encoder before the outputs its
// callbacks point into.
class VideoEncoderOutputTest : public ::testing::Test {
public:  // the error table's rows act on the fixture
    // Creates the encoder first and attaches the outputs afterwards. When creation throws, neither
    // the outputs nor the latest pointer are touched, and a set-up failure can be seen only as an
    // exception.
    std::shared_ptr<VideoEncoder> make(VideoCodec codec = VideoCodec::h264, StreamColor color = StreamColor::sRGB,
                                       HEVCProfile profile = HEVCProfile::main, bool hardware = true,
                                       bool lowLatency = true) {
        auto encoder = VideoEncoder::create({.width = 640,
                                             .height = 360,
                                             .fps = 60,
                                             .codec = codec,
                                             .color = color,
                                             .hevcProfile = profile,
                                             .requireHardware = hardware,
                                             .lowLatencyRateControl = lowLatency},
                                            fakes.maker());
        outputs.attach(*encoder);
        latest = encoder;  // the session's output reaches only a living encoder
        return encoder;
    }
    // Gives the session made last, which is the one behind the encoder from the latest call of
    // make. At least one session must exist, since back() on an empty vector is undefined.
    testing::FakeCompressionSession& session() { return *fakes.sessions.back(); }

    // The picture is smaller than the encoder's 640 by 360. That does no harm with the fake
    // session, as these tests look at tags, times and requests and not at pixels.
    static std::shared_ptr<PixelBuffer> buffer() {
        return std::make_shared<PixelBuffer>(PixelBuffer::bgra(64, 36));
    }

    testing::FakeSessions fakes;
    Outputs outputs;
    std::shared_ptr<VideoEncoder> latest;
};

// The exact text of every failure the encoder reports, thrown or handed to onError.
TEST_F(VideoEncoderOutputTest, EveryErrorText) {
    using Provoke = std::function<void(VideoEncoderOutputTest&)>;
    // Builds a row that fails in the session's output. The sample comes from a function, so it is
    // made when the row runs and not while the table is being built, which also puts off
    // allocating the very large frames. The encoder returned by make is dropped here, and the
    // fixture's own pointer keeps it alive for the emit.
    auto output = [](std::function<std::shared_ptr<const SampleBuffer>()> made, std::int32_t status = 0) {
        return Provoke([made, status](VideoEncoderOutputTest& test) {
            test.make();
            test.session().emit(std::nullopt, status, made());
        });
    };
    // Builds a row that sends one wrongly tagged picture to a Display P3 encoder. The key and
    // value are captured as views and read later, so callers must pass constants or literals that
    // outlive the table. The colour space is captured as an owned string.
    auto tagged = [](std::optional<std::string> space, std::string_view key, std::string_view value) {
        return Provoke([space, key, value](VideoEncoderOutputTest& test) {
            auto encoder = test.make(VideoCodec::h264, StreamColor::displayP3);
            auto image = buffer();
            // A row sets either the colour space or a single attachment, so only one of the
            // encoder's colour checks can object. An empty key means that no attachment is set.
            if (space) image->setColorSpace(ColorSpace{*space});
            if (!key.empty()) image->setAttachment(std::string(key), std::string(value));
            encoder->encode(image, MediaTime::make(0, 60), false);
        });
    };
    struct Row {
        const char* name;
        Provoke provoke;
        const char* text;
    };
    // The rows follow a frame's path: first failures while creating the encoder, then those of the
    // encode call, then those met while reading a sample that the session emits.
    const Row rows[] = {
        {"4:4:4 profile on H.264",
         [](VideoEncoderOutputTest& test) { test.make(VideoCodec::h264, StreamColor::sRGB, HEVCProfile::main44410); },
         "HEVC profile requires HEVC codec"},
        {"session refused",
         [](VideoEncoderOutputTest& test) {
             // Two refusals are needed because the default request asks for low latency, and a
             // first refusal makes the encoder try again without it. With one status in the list
             // the second attempt would succeed and the row would report nothing.
             test.fakes.createStatuses = {CodecStatus::encoderNotFound, CodecStatus::encoderNotFound};
             test.make();
         },
         "create hardware encoder: OSStatus -12908"},
        {"properties refused",
         [](VideoEncoderOutputTest& test) {
             // Set on the factory before make, because the session is both created and configured
             // inside that call and there is no later moment at which to reach it.
             test.fakes.propertiesStatus = CodecStatus::propertyNotSupported;
             test.make();
         },
         "encoder properties: OSStatus -12900"},
        {"prepare refused",
         [](VideoEncoderOutputTest& test) {
             test.fakes.prepareStatus = CodecStatus::allocationFailed;
             test.make();
         },
         "prepare encoder: OSStatus -12904"},
        {"invalidated",
         [](VideoEncoderOutputTest& test) {
             auto encoder = test.make();
             encoder->invalidate();
             encoder->encode(buffer(), MediaTime::make(0, 60), false);
         },
         "encoder invalidated"},
        {"sRGB capture on a P3 encoder", tagged(std::string(ColorSpace::sRGB), {}, {}),
         "capture color profile does not match encoder"},
        {"709 primaries on a P3 encoder",
         tagged(std::nullopt, ImageBufferKey::colorPrimaries, ImageBufferTag::primariesITU_R_709_2),
         "capture color primaries do not match encoder"},
        {"709 transfer on a P3 encoder",
         tagged(std::nullopt, ImageBufferKey::transferFunction, ImageBufferTag::transferITU_R_709_2),
         "capture transfer function does not match encoder"},
        {"601 matrix", tagged(std::nullopt, ImageBufferKey::yCbCrMatrix, "ITU_R_601_4"),
         "capture YCbCr matrix does not match encoder"},
        {"submit refused",
         [](VideoEncoderOutputTest& test) {
             auto encoder = test.make();
             // Set on the session after make, so that set-up goes through and only the submission
             // is refused.
             test.session().encodeStatus = CodecStatus::frameEncodeFailed;
             encoder->encode(buffer(), MediaTime::make(0, 60), false);
         },
         "submit frame: OSStatus -12911"},
        {"no pixel buffer",
         [](VideoEncoderOutputTest& test) { test.make()->encode(nullptr, MediaTime::make(0, 60), false); },
         "submit frame: OSStatus -12902"},
        {"callback status", output([] { return sample(); }, CodecStatus::frameEncodeFailed),
         "encode callback: OSStatus -12911"},
        {"no sample", output([] { return nullptr; }), "missing encoded sample"},
        {"data not ready",
         output([] {
             auto made = sample();
             // A sample whose data is not ready is reported with the same text as a missing
             // sample, although its format and data are both present.
             made->dataReady = false;
             return made;
         }),
         "missing encoded sample"},
        {"no format description",
         output([] {
             auto made = sample();
             made->videoFormat.reset();
             return made;
         }),
         "missing encoded data"},
        {"no data buffer",
         output([] {
             auto made = sample();
             made->dataBuffer.reset();
             return made;
         }),
         "missing encoded data"},
        {"parameter sets of another codec", output([] { return sample(VideoCodecType::hevc); }),
         "read parameter sets: OSStatus -12902"},
        {"no parameter sets", output([] { return sample(VideoCodecType::h264, {}); }),
         "read parameter sets: OSStatus -12902"},
        {"empty parameter set", output([] { return sample(VideoCodecType::h264, {sps, {}}); }), "empty parameter set"},
        {"empty frame", output([] { return sample(VideoCodecType::h264, {sps, pps}, {}); }),
         "encoded frame exceeds limit"},
        {"frame of the payload limit",
         output([] {
             // The limit is exclusive: a frame of exactly the maximum payload size is already too
             // long. An empty frame, in the row above, gets the same text.
             return sample(VideoCodecType::h264, {sps, pps},
                           Bytes(static_cast<std::size_t>(WireHeader::maximumPayload), 0));
         }),
         "encoded frame exceeds limit"},
        // A byte less passes the length check and meets the payload's own bound.
        {"frame a byte below the limit",
         output([] {
             // The same two parameter sets are accepted with the six-byte default data, so here it
             // is the size alone that leads to a text about parameter sets.
             return sample(VideoCodecType::h264, {sps, pps},
                           Bytes(static_cast<std::size_t>(WireHeader::maximumPayload) - 1, 0));
         }),
         "invalid H264 parameter sets"},
        {"three H.264 parameter sets", output([] { return sample(VideoCodecType::h264, {sps, pps, pps}); }),
         "invalid H264 parameter sets"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's encoder goes first, before the fakes and outputs it was connected to
        // are replaced. All three resets are needed, or statuses and errors left by one row would
        // show up in the next.
        latest.reset();
        fakes = {};
        outputs = {};
        // Stays empty if the row throws nothing, which tells a thrown failure from one passed to
        // the error callback.
        std::optional<std::string> text;
        try {
            row.provoke(*this);
        } catch (const KavriError& error) {
            text = error.what();
        }
        // A failure must arrive by one way only, so an error passed to the callback excludes an
        // exception, and it must come exactly once. Dereferencing the text in the message is fine
        // even when it is empty, because the message is evaluated only if the expectation fails,
        // and then there is a text.
        if (!outputs.errors.empty()) {
            EXPECT_FALSE(text) << *text;
            ASSERT_EQ(outputs.errors.size(), 1u);
            text = outputs.errors.front();
        }
        // An empty optional is unequal to any string, so a row that provokes no failure at all
        // fails here too.
        EXPECT_EQ(text, std::string(row.text));
        EXPECT_TRUE(outputs.payloads.empty());
    }
}

// Refuses one set-up step after the other. In both cases creation must throw and must not leave
// the half-configured session open.
TEST_F(VideoEncoderOutputTest, ASessionThatFailsSetUpIsInvalidated) {
    for (const bool propertiesFail : {true, false}) {
        SCOPED_TRACE(propertiesFail);
        fakes = {};
        (propertiesFail ? fakes.propertiesStatus : fakes.prepareStatus) = CodecStatus::parameterError;
        // Hardware and low latency are both switched off so that there is a single creation
        // attempt, which is what lets the next line expect exactly one session.
        EXPECT_THROW(make(VideoCodec::hevc, StreamColor::sRGB, HEVCProfile::main, false, false), KavriError);
        ASSERT_EQ(fakes.sessions.size(), 1u);
        EXPECT_TRUE(fakes.sessions[0]->invalidated);
        // The count shows the order of set-up. Properties come before prepare, so refusing them
        // leaves prepare uncalled, while a refused prepare has been called once and is not
        // repeated.
        EXPECT_EQ(fakes.sessions[0]->prepared, propertiesFail ? 0 : 1);
    }
}

// Checks which requirements go with each creation attempt, and that the encoder reports low
// latency only when the attempt that succeeded had asked for it.
TEST_F(VideoEncoderOutputTest, LowLatencyIsTriedFirstOnlyWithHardware) {
    struct Row {
        const char* name;
        bool hardware;
        bool lowLatency;
        // Each creation attempt uses up one status from the front, and attempts beyond the end of
        // the list succeed. One refusal therefore fails the low-latency attempt and lets the
        // fallback through.
        std::vector<std::int32_t> createStatuses;
        std::vector<EncoderRequirements> asked;  // none: nothing asked of the encoder
        bool usesLowLatency;
    };
    const Row rows[] = {
        {"both", true, true, {}, {{true, true}}, true},
        {"low latency refused", true, true, {CodecStatus::encoderNotFound}, {{true, true}, {true, false}}, false},
        {"hardware only", true, false, {}, {{true, false}}, false},
        {"no hardware", false, true, {}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fakes = {};
        fakes.createStatuses = row.createStatuses;
        const auto encoder = make(VideoCodec::hevc, StreamColor::sRGB, HEVCProfile::main, row.hardware, row.lowLatency);
        EXPECT_EQ(encoder->usesLowLatencyRateControl(), row.usesLowLatency);
        // Without hardware the asked list is empty, yet one session is still requested, just
        // without requirements. So max(0, 1) gives 1 attempt there, and max(2, 1) gives 2 when low
        // latency was refused.
        const std::size_t attempts = std::max<std::size_t>(row.asked.size(), 1);
        ASSERT_EQ(fakes.requests.size(), attempts);
        for (std::size_t i = 0; i < attempts; ++i) {
            const auto& request = fakes.requests[i];
            EXPECT_EQ(request.width, 640);
            EXPECT_EQ(request.height, 360);
            EXPECT_EQ(request.codecType, 0x68766331u);  // 'hvc1'
            if (row.asked.empty()) {
                // The requirements are missing altogether here, not present with both flags false.
                // The row also asks for low latency, which is dropped when hardware is not
                // required.
                EXPECT_FALSE(request.encoderRequirements);
            } else {
                ASSERT_TRUE(request.encoderRequirements);
                EXPECT_EQ(request.encoderRequirements->requireHardwareAcceleratedEncoder,
                          row.asked[i].requireHardwareAcceleratedEncoder);
                EXPECT_EQ(request.encoderRequirements->enableLowLatencyRateControl, row.asked[i].enableLowLatencyRateControl);
            }
        }
    }
}

// Checks the complete set of properties given to a new session, with the values that depend on
// codec, profile and colour in the table and the fixed ones written out below.
TEST_F(VideoEncoderOutputTest, SessionPropertiesFollowCodecProfileAndColour) {
    struct Row {
        const char* name;
        VideoCodec codec;
        HEVCProfile profile;
        StreamColor color;
        std::uint32_t codecType;
        std::string_view profileLevel;
        std::string_view primaries;
        std::string_view transfer;
    };
    const Row rows[] = {
        {"H.264 sRGB", VideoCodec::h264, HEVCProfile::main, StreamColor::sRGB, 0x61766331, "H264_High_AutoLevel",
         ImageBufferTag::primariesITU_R_709_2, ImageBufferTag::transferSRGB},
        {"HEVC P3", VideoCodec::hevc, HEVCProfile::main, StreamColor::displayP3, 0x68766331, "HEVC_Main_AutoLevel",
         ImageBufferTag::primariesP3_D65, ImageBufferTag::transferSRGB},
        {"HEVC 4:4:4 709", VideoCodec::hevc, HEVCProfile::main44410, StreamColor::rec709, 0x68766331,
         "HEVC_Main44410_AutoLevel", ImageBufferTag::primariesITU_R_709_2, ImageBufferTag::transferITU_R_709_2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fakes = {};
        make(row.codec, row.color, row.profile);
        EXPECT_EQ(fakes.requests.back().codecType, row.codecType);
        ASSERT_EQ(session().properties.size(), 1u);  // all together, in one call
        const auto& properties = session().properties.front();
        EXPECT_EQ(properties.realTime, true);
        EXPECT_EQ(properties.allowFrameReordering, false);
        EXPECT_EQ(properties.profileLevel, std::string(row.profileLevel));
        EXPECT_EQ(properties.expectedFrameRate, 60);
        // Nothing has set a bit rate at this point, so this is the encoder's default.
        EXPECT_EQ(properties.averageBitRate, 12'000'000);
        // This is the largest signed 32-bit number, so counting frames will not bring on a key
        // frame in practice. Later key frames come from the force flag of encode.
        EXPECT_EQ(properties.maxKeyFrameInterval, 2147483647);
        EXPECT_EQ(properties.maxKeyFrameIntervalDuration, 0.0);
        EXPECT_EQ(properties.colorPrimaries, std::string(row.primaries));
        EXPECT_EQ(properties.transferFunction, std::string(row.transfer));
        // The matrix is the same for all three rows, Display P3 included. Only the primaries and
        // the transfer function follow the stream colour.
        EXPECT_EQ(properties.yCbCrMatrix, std::string(ImageBufferTag::matrixITU_R_709_2));
        EXPECT_EQ(session().prepared, 1);
    }
}

// A refused change must not be remembered. If the encoder stored the new rate anyway, the second
// call would look like a repeat of the current rate and would be skipped, and the session would
// stay at the old one.
TEST_F(VideoEncoderOutputTest, ARefusedBitRateKeepsTheOldOne) {
    auto encoder = make();
    // The refusal starts after set-up, which has already made the first property call. The refused
    // change is recorded as well, hence two calls below. The refusal does not throw, so callers
    // learn of it by reading the rate back.
    session().propertiesStatus = CodecStatus::propertyNotSupported;
    encoder->setBitRate(3'000'000);
    EXPECT_EQ(encoder->bitRate(), VideoEncoder::defaultBitRate);
    ASSERT_EQ(session().properties.size(), 2u);
    EXPECT_EQ(session().properties.back().averageBitRate, 3'000'000);
    EXPECT_FALSE(session().properties.back().realTime);  // only the bit rate changes
    session().propertiesStatus = 0;
    encoder->setBitRate(3'000'000);
    EXPECT_EQ(encoder->bitRate(), 3'000'000);
}

// Follows two submissions to the session and then the end of its life: finish is passed on while
// the encoder is valid, and after invalidate it no longer reaches the session.
TEST_F(VideoEncoderOutputTest, SubmitsWithAnUnknownDurationAndForcedKeyFramesOnly) {
    auto encoder = make();
    encoder->encode(buffer(), MediaTime::make(7, 60), true);
    encoder->encode(buffer(), MediaTime::make(8, 60), false);
    ASSERT_EQ(session().submitted.size(), 2u);
    EXPECT_EQ(session().submitted[0].presentationTime, MediaTime::make(7, 60));
    // The time of the next frame is not known at submission, so an invalid time stands in for the
    // duration.
    EXPECT_FALSE(session().submitted[0].duration.isValid());
    EXPECT_TRUE(session().submitted[0].forceKeyFrame);
    EXPECT_FALSE(session().submitted[1].forceKeyFrame);
    EXPECT_FALSE(session().submitted[0].reference);  // no trace request without a recorder
    encoder->finish();
    EXPECT_EQ(session().completed, 1);
    encoder->invalidate();
    EXPECT_TRUE(session().invalidated);
    encoder->finish();
    // The count is still 1, so finishing an invalidated encoder does nothing, and it does not
    // throw either.
    EXPECT_EQ(session().completed, 1);
}

// Checks how a sample's attachments and time become the key frame flag and the nanosecond
// timestamp. A frame counts as a key frame unless an attachment says not sync with the value true,
// so missing, empty or unrelated attachments all mean a key frame.
TEST_F(VideoEncoderOutputTest, KeyFramesAndTimestampsOfCompressedSamples) {
    struct Row {
        const char* name;
        // No attachments and an empty list are separate cases: the encoder must not look at a
        // first element that is not there.
        std::optional<std::vector<MediaValue>> attachments;
        MediaTime presentationTime;
        bool keyframe;
        // Nanoseconds, rounded to the nearest. 1/30 s is 33,333,333.3 and goes down to 33,333,333,
        // while 2/3 s is 666,666,666.7 and goes up to 666,666,667. A negative time becomes 0, as
        // the unsigned type could not hold it.
        std::uint64_t timestamp;
    };
    MediaDictionary other;
    other.set("DependsOnOthers", true);
    const Row rows[] = {
        {"not sync", std::vector<MediaValue>{notSync(true)}, MediaTime::make(1, 30), false, 33'333'333},
        {"sync", std::vector<MediaValue>{notSync(false)}, MediaTime::make(2, 3), true, 666'666'667},
        {"no attachments", std::nullopt, MediaTime::make(1, 1), true, 1'000'000'000},
        {"empty attachments", std::vector<MediaValue>{}, MediaTime::make(0, 1), true, 0},
        {"no not-sync entry", std::vector<MediaValue>{MediaValue(other)}, MediaTime::make(5, 10), true, 500'000'000},
        {"negative time", std::vector<MediaValue>{notSync(true)}, MediaTime::make(-3, 30), false, 0},
    };
    // One encoder serves all the rows, so times that go backwards from one sample to the next must
    // be accepted as well.
    auto encoder = make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        outputs = {};
        auto made = sample();
        made->attachments = row.attachments;
        made->presentationTime = row.presentationTime;
        session().emit(std::nullopt, 0, made);
        ASSERT_TRUE(outputs.errors.empty()) << outputs.errors.front();
        ASSERT_EQ(outputs.payloads.size(), 1u);
        EXPECT_EQ(outputs.keyframes[0], row.keyframe);
        EXPECT_EQ(outputs.timestamps[0], row.timestamp);
        // Every payload carries the parameter sets and the units as they came.
        const auto payload = VideoPayload::decode(VideoCodec::h264, outputs.payloads[0]);
        ASSERT_EQ(payload.parameterSetCount(), 2u);
        EXPECT_EQ(Bytes(payload.parameterSets()[0].begin(), payload.parameterSets()[0].end()), sps);
        EXPECT_EQ(Bytes(payload.parameterSets()[1].begin(), payload.parameterSets()[1].end()), pps);
        EXPECT_EQ(Bytes(payload.avcc().begin(), payload.avcc().end()), units);
    }
}

// The encoder has no colour metadata until a sample has come out. It then takes it from that
// sample's format description, not from its own settings: this encoder is set to sRGB, and the
// sample's P3 primaries are what it reports.
TEST_F(VideoEncoderOutputTest, EncodedColourTagsComeFromTheLatestSample) {
    auto encoder = make();
    EXPECT_FALSE(encoder->encodedColorMetadata());
    MediaDictionary extensions;
    extensions.set(std::string(FormatDescriptionKey::colorPrimaries), std::string(ImageBufferTag::primariesP3_D65));
    auto made = sample();
    made->videoFormat = std::make_shared<FormatDescription>(VideoCodecType::h264, 640, 360, MediaValue(extensions),
                                                            std::vector<Bytes>{sps, pps});
    session().emit(std::nullopt, 0, made);
    ASSERT_TRUE(encoder->encodedColorMetadata());
    EXPECT_EQ(encoder->encodedColorMetadata()->primaries, std::string(ImageBufferTag::primariesP3_D65));
}

// A frame submitted with a trace token gets one record, whether its callback succeeds, its
// callback fails or the session refuses it. Callbacks are matched to tokens by the reference
// number sent along with the frame.
TEST_F(VideoEncoderOutputTest, TraceRequestsAreAnsweredOnce) {
    auto encoder = make();
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "run", 16, true);
    encoder->setVideoFrameTrace(recorder);
    encoder->encode(buffer(), MediaTime::make(0, 60), false, VideoFrameTraceToken{1, 1, 1});
    encoder->encode(buffer(), MediaTime::make(1, 60), false, VideoFrameTraceToken{2, 2, 2});
    ASSERT_EQ(session().submitted.size(), 2u);
    EXPECT_EQ(session().submitted[0].reference, 1u);  // numbers start at 1
    EXPECT_EQ(session().submitted[1].reference, 2u);

    // The status becomes the record's value, and the last argument, 5, comes back as its aux.
    session().emit(1, 0, sample(), 5);
    session().emit(2, CodecStatus::frameEncodeFailed, nullptr);
    session().emit(1, 0, sample());  // already answered: no second record
    // A refused submission gets no callback, so the encoder has to write the failed record itself
    // before it throws. Otherwise the third token would have no outcome.
    session().encodeStatus = CodecStatus::frameEncodeFailed;
    EXPECT_THROW(encoder->encode(buffer(), MediaTime::make(2, 60), false, VideoFrameTraceToken{3, 3, 3}), KavriError);

    const auto records = recorder->snapshot().records;
    // Four events, three emits and one refusal, leave three records, because the repeated emit for
    // reference 1 finds its request already answered.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].token, (VideoFrameTraceToken{1, 1, 1}));
    EXPECT_EQ(records[0].value, 0);
    EXPECT_EQ(records[0].aux, 5);
    EXPECT_EQ(records[0].outcome, VideoFrameTraceOutcome::completed);
    EXPECT_EQ(records[1].token, (VideoFrameTraceToken{2, 2, 2}));
    EXPECT_EQ(records[1].value, CodecStatus::frameEncodeFailed);
    EXPECT_EQ(records[1].outcome, VideoFrameTraceOutcome::failed);
    EXPECT_EQ(records[2].token, (VideoFrameTraceToken{3, 3, 3}));
    EXPECT_EQ(records[2].value, CodecStatus::frameEncodeFailed);
    EXPECT_EQ(records[2].outcome, VideoFrameTraceOutcome::failed);
    // The refused submission is recorded under the callback stage too, so someone reading the
    // trace finds the outcome of a frame in one stage whichever way it failed.
    EXPECT_EQ(records[2].stage, VideoFrameTraceStage::encodeCallback);
}

}  // namespace
}  // namespace kavri
