#include "platform/codec/stand_in_encoder.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/manual_queue.hpp"
#include "platform/codec/codec_status.hpp"
#include "platform/media/four_cc.hpp"

namespace kavri {
namespace {

struct Output {
    std::optional<std::uint64_t> reference;
    bool keyframe = false;
    MediaTime presentationTime;
};

StandInEncoder::Settings settings(double encodeSeconds, std::shared_ptr<Queue> clock,
                                  std::function<bool(const StandInEncoder::Configuration&)> refuses = {}) {
    StandInEncoder::Settings made;
    made.encodeSeconds = encodeSeconds;
    made.clock = std::move(clock);
    made.refuses = std::move(refuses);
    return made;
}

class StandInEncoderTest : public ::testing::Test {
protected:
    // Runs after the test body's own session has been destroyed. Without it the installed settings
    // and counters would carry over into the next test in this process.
    void TearDown() override { StandInEncoder::remove(); }

    // The callback captures the fixture and writes to its list, so a session made here must not
    // deliver pictures after the fixture is gone. Creation is expected to succeed even for
    // configurations that are refused later, at prepare.
    std::shared_ptr<CompressionSession> make(std::uint32_t codecType = VideoCodecType::h264,
                                             std::optional<EncoderRequirements> requirements = std::nullopt) {
        std::shared_ptr<CompressionSession> session;
        auto status = CompressionSession::create(
            64, 32, codecType, requirements,
            [this](std::optional<std::uint64_t> reference, std::int32_t code, std::uint32_t,
                   std::shared_ptr<const SampleBuffer> sample) {
                EXPECT_EQ(code, CodecStatus::ok);
                std::lock_guard lock(mutex);
                // The attachment states the opposite of what is stored: notSync false means a
                // keyframe. It has to be present on every sample, since a missing value is not
                // taken as either answer.
                bool keyframe = !sample->firstAttachment()->find(SampleAttachmentKey::notSync)->boolean().value();
                outputs.push_back(Output{reference, keyframe, sample->presentationTime});
            },
            session);
        EXPECT_EQ(status, CodecStatus::ok);
        return session;
    }

    // The reference also sets the presentation time in sixtieths of a second, so reference 3 is
    // shown at 3/60 s. An output can thus be matched to its picture by either value.
    std::int32_t submit(CompressionSession& session, std::uint64_t reference, bool key = false) {
        return session.encodeFrame(picture, MediaTime::make(static_cast<std::int64_t>(reference), 60),
                                   MediaTime::invalid(), FrameProperties{key}, reference);
    }

    std::size_t count() {
        std::lock_guard lock(mutex);
        return outputs.size();
    }

    std::shared_ptr<ManualQueue> clock = std::make_shared<ManualQueue>();
    std::shared_ptr<const PixelBuffer> picture = std::make_shared<PixelBuffer>(PixelBuffer::bgra(64, 32));
    std::mutex mutex;
    std::vector<Output> outputs;
};

TEST_F(StandInEncoderTest, OnAManualClockPicturesComeOutOneEncodeTimeApartInOrder) {
    StandInEncoder::install(settings(0.03, clock));
    auto session = make();
    ASSERT_EQ(session->prepareToEncodeFrames(), CodecStatus::ok);
    // All three are submitted at time 0 and only the third asks for a keyframe. Encoding is
    // serial, so they are due at 0.03, 0.06 and 0.09 s.
    for (std::uint64_t reference : {1, 2, 3}) ASSERT_EQ(submit(*session, reference, reference == 3), CodecStatus::ok);
    EXPECT_EQ(StandInEncoder::inside(), 3);
    clock->advance(0.029);
    EXPECT_EQ(count(), 0U);
    // The clock now stands at 0.031 s, just past the first due time. The checks stay a millisecond
    // or more away from the due times, so floating-point rounding cannot decide them.
    clock->advance(0.002);
    EXPECT_EQ(count(), 1U);
    EXPECT_EQ(StandInEncoder::inside(), 2);
    clock->advance(0.03);
    EXPECT_EQ(count(), 2U);
    // A picture submitted now waits for the one being encoded.
    StandInEncoder::setEncodeSeconds(0.01);
    // Submitted at 0.061 s, while picture 3 is due at 0.09 s under the old encode time. Picture 4
    // starts only then and takes the new 0.01 s, so it is due at 0.10 s: the count is 3 at 0.091 s
    // and 4 at 0.101 s.
    ASSERT_EQ(submit(*session, 4), CodecStatus::ok);
    clock->advance(0.03);
    EXPECT_EQ(count(), 3U);
    clock->advance(0.01);
    ASSERT_EQ(count(), 4U);
    std::vector<std::uint64_t> order;
    std::vector<bool> keys;
    for (const auto& output : outputs) {
        order.push_back(*output.reference);
        keys.push_back(output.keyframe);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The first picture is a keyframe without being asked for; the third is one because it was
    // requested.
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
    // The peak came from the first three submissions. When picture 4 went in, only picture 3 was
    // still inside, which made two.
    EXPECT_EQ(StandInEncoder::mostInside(), 3);
    EXPECT_EQ(StandInEncoder::inside(), 0);
    EXPECT_EQ(StandInEncoder::encoded(), 4U);
}

TEST_F(StandInEncoderTest, CompleteFramesPutsOutWhatIsInsideAndInvalidateDropsIt) {
    StandInEncoder::install(settings(1, clock));
    auto session = make();
    submit(*session, 1);
    submit(*session, 2);
    // The clock has not moved and each picture would need a full second, so both outputs come from
    // this call alone.
    EXPECT_EQ(session->completeFrames(MediaTime::invalid()), CodecStatus::ok);
    EXPECT_EQ(count(), 2U);
    submit(*session, 3);
    session->invalidate();
    // Two seconds is longer than the one second picture 3 needed. If invalidate had left it
    // scheduled, it would come out here and raise the count to 3.
    clock->advance(2);
    EXPECT_EQ(count(), 2U);
    EXPECT_EQ(StandInEncoder::inside(), 0);
    EXPECT_EQ(submit(*session, 4), CodecStatus::invalidSession);
}

TEST_F(StandInEncoderTest, RefusedConfigurationsFailToPrepareAndEveryOneIsRecorded) {
    // Either condition is enough to refuse, and each of the first two rows meets exactly one of
    // them. The third row meets neither and must prepare.
    StandInEncoder::install(settings(0, clock, [](const StandInEncoder::Configuration& configuration) {
        return configuration.profileLevel == ProfileLevel::hevcMain44410Auto || configuration.lowLatency;
    }));
    struct Row {
        const char* name;
        std::uint32_t codecType;
        std::string_view profile;
        bool lowLatency;
        std::int32_t status;
    };
    for (const auto& row : {Row{"4:4:4", VideoCodecType::hevc, ProfileLevel::hevcMain44410Auto, false,
                                CodecStatus::encoderNotFound},
                            Row{"low latency", VideoCodecType::h264, ProfileLevel::h264HighAuto, true,
                                CodecStatus::encoderNotFound},
                            Row{"HEVC main", VideoCodecType::hevc, ProfileLevel::hevcMainAuto, false, CodecStatus::ok}}) {
        SCOPED_TRACE(row.name);
        auto session = make(row.codecType, EncoderRequirements{true, row.lowLatency});
        CompressionProperties properties;
        properties.profileLevel = std::string(row.profile);
        properties.averageBitRate = 5'000'000;
        ASSERT_EQ(session->setProperties(properties), CodecStatus::ok);
        EXPECT_EQ(session->prepareToEncodeFrames(), row.status);
        // The record is read after prepare has returned, and it exists for refused configurations
        // too, which is why the final size is 3 although only one row succeeded.
        auto made = StandInEncoder::prepared().back();
        EXPECT_EQ(made.codecType, row.codecType);
        EXPECT_EQ(made.profileLevel, row.profile);
        EXPECT_EQ(made.lowLatency, row.lowLatency);
        EXPECT_TRUE(made.requiresHardware);
        EXPECT_EQ(made.averageBitRate, 5'000'000);
        EXPECT_EQ(made.width, 64);
    }
    EXPECT_EQ(StandInEncoder::prepared().size(), 3U);
}

TEST_F(StandInEncoderTest, WithoutAClockEachSessionEncodesOnItsOwnThreadOnTheRealClock) {
    StandInEncoder::install(settings(0.005, nullptr));
    auto session = make();
    for (std::uint64_t reference : {1, 2, 3}) submit(*session, reference);
    // No clock is advanced here, so this call has to wait out the real encoding, about 15 ms for
    // three pictures of 5 ms. Once it returns, the list is complete and can be read below without
    // the lock.
    EXPECT_EQ(session->completeFrames(MediaTime::invalid()), CodecStatus::ok);
    ASSERT_EQ(count(), 3U);
    EXPECT_EQ(*outputs.back().reference, 3U);
    EXPECT_EQ(outputs.back().presentationTime, MediaTime::make(3, 60));
    session->invalidate();
}

TEST_F(StandInEncoderTest, RemovedTheRealEncoderIsMadeAgain) {
    StandInEncoder::install(settings(0, clock));
    StandInEncoder::remove();
    EXPECT_FALSE(StandInEncoder::installed());
    auto session = make();
    ASSERT_EQ(session->prepareToEncodeFrames(), CodecStatus::ok);
    EXPECT_TRUE(StandInEncoder::prepared().empty());
}

}  // namespace
}  // namespace kavri
