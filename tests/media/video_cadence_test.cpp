/*
 * Checks the per-tick decision on what to encode: a new capture, a repeat of the last one, an idle
 * frame or nothing. captured() stores the newest capture number, and next() hands it out once the
 * encoder is ready and the window has room. Later ticks without a new capture count as still
 * ticks, and that count decides between repeated and idle. The cadence object carries this state
 * between calls, so the order of calls in each test matters.
 */
#include "KavriMac/media/video_cadence.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavri {
namespace {

using Kind = VideoCadence::FrameKind;

// One letter a tick: c captured, r repeated, i idle, - nothing.
std::string run(VideoCadence& cadence, int ticks) {
    std::string trace;
    for (int i = 0; i < ticks; ++i) {
        const auto frame = cadence.next(true, 0, 32);
        trace += !frame ? '-' : frame->kind == Kind::captured ? 'c' : frame->kind == Kind::repeated ? 'r' : 'i';
    }
    return trace;
}

TEST(VideoCadenceTest, ClampsRateAndWindow) {
    // The rate is held within 1 to 120 and the window within 16 to 32, so the interval never
    // divides by zero.
    const VideoCadence low(0, 100);
    EXPECT_EQ(low.fps(), 1);
    EXPECT_EQ(low.maximumWindow(), 32);
    EXPECT_DOUBLE_EQ(low.interval(), 1.0);
    const VideoCadence high(200, 3);
    EXPECT_EQ(high.fps(), 120);
    EXPECT_EQ(high.maximumWindow(), 16);
    EXPECT_DOUBLE_EQ(VideoCadence(60, 16).interval(), 1.0 / 60);
}

TEST(VideoCadenceTest, StillScreenRepeatsBriefly) {
    struct Row {
        int fps;
        std::string expected;
    };
    const Row rows[] = {
        {10, "cirii"},
        {60, "cirrrrriii"},
        {120, "cirrrrrrrrrrriii"},
        {19, "ciriii"},
        {20, "ciriii"},
        {30, "cirriii"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fps);
        VideoCadence cadence(row.fps, 32);
        cadence.captured(1);
        EXPECT_EQ(run(cadence, static_cast<int>(row.expected.size())), row.expected);
    }
}

TEST(VideoCadenceTest, NewCaptureRestartsTheCount) {
    VideoCadence cadence(60, 32);
    cadence.captured(1);
    EXPECT_EQ(run(cadence, 4), "cirr");
    // This arrives in the middle of the repeats; the capture goes out at once and the pattern
    // starts again with an idle tick.
    cadence.captured(2);
    const auto frame = cadence.next(true, 0, 32);
    EXPECT_EQ(frame, (VideoCadence::Frame{Kind::captured, 2}));
    EXPECT_EQ(cadence.stillTicks(), 0);
    EXPECT_EQ(run(cadence, 2), "ir");
}

TEST(VideoCadenceTest, NothingWhenNotReadyEmptyOrWindowFull) {
    VideoCadence cadence(60, 16);
    EXPECT_EQ(cadence.next(true, 0, 32), std::nullopt);  // no capture yet
    cadence.captured(5);
    EXPECT_EQ(cadence.next(false, 0, 32), std::nullopt);
    EXPECT_EQ(cadence.next(true, 16, 32), std::nullopt);  // the cadence's own window caps the negotiated one
    // The window is full when the frames in flight equal the limit, so 4 of 4 is refused and 3 of
    // 4 below is accepted.
    EXPECT_EQ(cadence.next(true, 4, 4), std::nullopt);
    // Refused ticks neither use up the waiting capture nor count as still.
    EXPECT_EQ(cadence.stillTicks(), 0);
    EXPECT_EQ(cadence.next(true, 3, 4), (VideoCadence::Frame{Kind::captured, 5}));
    EXPECT_EQ(cadence.submittedCapture(), 5);
}

// While the encoder cannot take a picture the newest capture waits: one that arrives meanwhile
// replaces it, and the ticks it waits are no still ticks.
TEST(VideoCadenceTest, AFullEncoderHoldsTheNewestCaptureBack) {
    VideoCadence cadence(60, 32);
    cadence.captured(1);
    EXPECT_EQ(cadence.next(true, 0, 32), (VideoCadence::Frame{Kind::captured, 1}));
    EXPECT_EQ(cadence.captured(2), std::nullopt);
    EXPECT_EQ(cadence.next(false, 1, 32), std::nullopt);
    // Returns 2, the capture that was replaced before it was ever submitted.
    EXPECT_EQ(cadence.captured(3), 2);
    EXPECT_EQ(cadence.next(false, 1, 32), std::nullopt);
    EXPECT_EQ(cadence.next(true, 1, 32), (VideoCadence::Frame{Kind::captured, 3}));
    std::string trace;
    for (const bool ready : {false, false, true, true, false, true, true, true, true, true}) {
        const auto frame = cadence.next(ready, 0, 32);
        trace += !frame ? '-' : frame->kind == Kind::repeated ? 'r' : 'i';
    }
    // Taking out the three refused ticks leaves "irrrrri", the same five repeats as an undisturbed
    // run at 60 fps.
    EXPECT_EQ(trace, "--ir-rrrri");
}

TEST(VideoCadenceTest, CapturedReportsTheCoalescedOne) {
    VideoCadence cadence(60, 32);
    EXPECT_EQ(cadence.captured(1), std::nullopt);
    EXPECT_EQ(cadence.captured(2), 1);
    EXPECT_EQ(cadence.latestCapture(), 2);
    // Submitting the frame is what clears the waiting capture, so its result is not needed here.
    cadence.next(true, 0, 32);
    EXPECT_EQ(cadence.captured(3), std::nullopt);  // 2 was submitted
}

}  // namespace
}  // namespace kavri
