/*
 * Checks the small value types behind client playout one at a time: ordered decode delivery, event
 * gating, latest-value delivery, cursor prediction, presentation queueing, pacing and submission
 * counts. Times are plain numbers passed in by the test, and scheduled work is kept in a vector
 * and run by hand, so no test waits on a real clock or thread. Within a test the steps build on
 * each other's state, so their order matters.
 */
#include <gtest/gtest.h>

#include "KavriMac/device/session/client_event_gate.hpp"
#include "KavriMac/device/session/client_video_timing_snapshot.hpp"
#include "KavriMac/device/session/cursor_prediction.hpp"
#include "KavriMac/device/session/playout_pacing.hpp"
#include "KavriMac/device/session/video_decode_delivery_queue.hpp"
#include "KavriMac/device/session/video_presentation_queue.hpp"

namespace kavri {
namespace {

// The requested capacity is held between 16 and 32: 100 becomes 32 and 4 becomes 16. A value waits
// until its sequence is the next one due, and a sequence already waiting may not be inserted
// again.
TEST(VideoDecodeDeliveryQueueTest, ReleasesInSequenceOrderAndWraps) {
    EXPECT_EQ(VideoDecodeDeliveryQueue<int>(100).capacity(), 32);
    EXPECT_EQ(VideoDecodeDeliveryQueue<int>(4).capacity(), 16);
    VideoDecodeDeliveryQueue<int> queue(16);
    queue.insert(3, 3);
    EXPECT_FALSE(queue.removeNext());
    EXPECT_THROW(queue.insert(3, 3), KavriError);
    // The reset names the next sequence due and also forgets what was waiting, or inserting 3
    // again would throw.
    queue.reset(2);
    queue.insert(3, 3);
    queue.insert(2, 2);
    EXPECT_EQ(queue.removeNext(), 2);
    EXPECT_EQ(queue.removeNext(), 3);
    // This is the largest 32-bit sequence, so the one due after it wraps to 0.
    queue.reset(4294967295u);
    queue.insert(7, 4294967295u);
    EXPECT_EQ(queue.removeNext(), 7);
    EXPECT_EQ(queue.nextSequence, 0u);
    // Sequence 0 never comes, so 1 to 16 all wait and fill the 16 places; one more insert throws.
    for (std::uint32_t i = 1; i <= 16; ++i) queue.insert(1, i);
    EXPECT_THROW(queue.insert(1, 17), KavriError);
}

// 60 frames over 11 - 10 seconds give 60 per second. With both times at 10 the rate is 0 instead
// of a division by zero.
TEST(ClientVideoTimingSnapshotTest, DecodedRateNeedsAPositiveSpan) {
    ClientVideoTimingSnapshot snapshot;
    snapshot.startedAt = 10;
    snapshot.sampledAt = 11;
    snapshot.sourceCount = 60;
    EXPECT_DOUBLE_EQ(snapshot.decodedFramesPerSecond(), 60);
    snapshot.sampledAt = 10;
    EXPECT_EQ(snapshot.decodedFramesPerSecond(), 0);
}

// The argument of willConnect is the generation being left, so 5 is refused and 6 is awaited. Both
// numbers given to accepts have to fit: 6 with 7 fails. Invalidating 6 moves the selection on to 1
// and shuts 6 out, and beginSelection moves it to 2.
TEST(ClientEventGateTest, AcceptsOnlyTheAwaitedGeneration) {
    ClientEventGate gate;
    gate.willConnect(5);
    EXPECT_FALSE(gate.accepts(5, 5));
    EXPECT_TRUE(gate.accepts(6, 6));
    EXPECT_FALSE(gate.accepts(6, 7));
    gate.invalidate(6);
    EXPECT_EQ(gate.selection, 1u);
    EXPECT_FALSE(gate.accepts(6, 6));
    EXPECT_EQ(gate.beginSelection(), 2u);
}

TEST(LatestValueDeliveryTest, KeepsTheNewestValuesAndDeliversOnePerRun) {
    struct Row {
        int capacity;
        std::vector<std::string> delivered;
        std::vector<std::string> discarded;
        int schedules;
    };
    // Capacity 0 behaves like 1: "b" and "c" each replace the waiting value, and a single drain
    // delivers "c". With capacity 3 the fourth value pushes out "a", and the three that remain
    // take three drains.
    const Row rows[] = {{1, {"c"}, {"a", "b"}, 1}, {3, {"b", "c", "d"}, {"a"}, 3}, {0, {"c"}, {"a", "b"}, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.capacity);
        std::vector<std::function<void()>> runs;
        std::vector<std::string> delivered;
        std::vector<std::string> discarded;
        int schedules = 0;
        auto delivery = LatestValueDelivery<std::string>::make(
            row.capacity, [&](std::function<void()> drain) {
                ++schedules;
                runs.push_back(std::move(drain));
            },
            [&](std::string value) { delivered.push_back(value); }, [&](std::string value) { discarded.push_back(value); });
        for (const char* value : {"a", "b", "c"}) delivery->enqueue(value);
        if (row.capacity == 3) delivery->enqueue("d");
        // The size is read on each pass, so a drain scheduled while another runs gets its turn
        // too.
        for (std::size_t i = 0; i < runs.size(); ++i) runs[i]();
        EXPECT_EQ(delivered, row.delivered);
        EXPECT_EQ(discarded, row.discarded);
        EXPECT_EQ(schedules, row.schedules);
    }
}

TEST(LatestValueDeliveryTest, ClearDiscardsInOrderAndLaterValuesStillArrive) {
    std::vector<std::function<void()>> runs;
    std::vector<int> delivered;
    std::vector<int> discarded;
    auto delivery = LatestValueDelivery<int>::make(
        3, [&](std::function<void()> drain) { runs.push_back(std::move(drain)); },
        [&](int value) { delivered.push_back(value); }, [&](int value) { discarded.push_back(value); });
    delivery->enqueue(1);
    delivery->enqueue(2);
    delivery->clear();
    EXPECT_EQ(discarded, (std::vector<int>{1, 2}));
    // This drain was scheduled for a value that clear has since discarded, so it has nothing to
    // deliver.
    runs.front()();
    delivery->enqueue(3);
    runs.back()();
    EXPECT_EQ(delivered, std::vector<int>{3});
    delivery->enqueue(4);
    // Letting go of the delivery discards the waiting 4, and the drain left in the list must then
    // deliver nothing.
    delivery.reset();
    EXPECT_EQ(discarded, (std::vector<int>{1, 2, 4}));
    runs.back()();
    EXPECT_EQ(delivered, std::vector<int>{3});
}

// A host report on a 1000 by 800 screen; `applied` is the number of the last move the host had
// taken in when it sent the report.
Control cursorReport(double x, double y, std::uint64_t applied, bool control = true) {
    Control report(Control::Kind::cursor, x, y, 0, control);
    report.cursorWidth = 1000;
    report.cursorHeight = 800;
    report.inputSequence = applied;
    return report;
}

TEST(CursorPredictionTest, NumbersMovesAndReplaysWhatTheHostHasNotSeen) {
    CursorPrediction prediction;
    const Control step(Control::Kind::move, 10, 5);
    // Before the first report there is no position to predict from, so the move passes through
    // unnumbered and is not kept.
    EXPECT_EQ(prediction.move(step), step);
    EXPECT_EQ(prediction.pendingCount(), 0u);
    prediction.receive(cursorReport(100, 100, 9));
    EXPECT_TRUE(prediction.visible());
    EXPECT_EQ(prediction.next(), 9u);
    // Numbering goes on from the 9 the host reported, giving 10, 11 and 12.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(prediction.move(step).inputSequence, 10u + i);
    // The host has applied 10, so 11 and 12 are replayed on its position: 200 + 2 * 10 = 220 and
    // 200 + 2 * 5 = 210.
    prediction.receive(cursorReport(200, 200, 10));
    EXPECT_DOUBLE_EQ(prediction.x(), 220);
    EXPECT_DOUBLE_EQ(prediction.y(), 210);
    prediction.receive(cursorReport(0, 0, 9));   // older
    prediction.receive(cursorReport(0, 0, 99));  // never sent
    EXPECT_DOUBLE_EQ(prediction.x(), 220);
    prediction.move(Control(Control::Kind::move, 5000, 0));
    // 220 + 5000 stops at the last column, 1000 - 1.
    EXPECT_DOUBLE_EQ(prediction.x(), 999);
    // This report comes without control, and moves made after it get no number.
    prediction.receive(cursorReport(50, 50, 13, false));
    EXPECT_EQ(prediction.move(step).inputSequence, std::nullopt);
}

TEST(CursorPredictionTest, KeepsTheNewest1024MovesAndNormalisesWithinTheShownArea) {
    CursorPrediction prediction;
    prediction.receive(cursorReport(500, 400, 0));
    for (int i = 0; i < 1500; ++i) prediction.move(Control(Control::Kind::move, 0, 0));
    // Of 1500 unacknowledged moves 1024 stay, which bounds the memory used while the host is
    // silent.
    EXPECT_EQ(prediction.pendingCount(), 1024u);

    CursorPrediction area;
    Control report(Control::Kind::cursor, 864, 72.5, 0, true);
    report.cursorWidth = 1728;
    report.cursorHeight = 1117;
    report.cursorAreaWidth = 1728;
    report.cursorAreaHeight = 972;
    report.inputSequence = 0;
    area.receive(report);
    // The 972-high area sits centred in the 1117-high screen, starting at (1117 - 972) / 2 = 72.5.
    // The reported y of 72.5 is therefore 0 within the area, and x is 864 / 1728 = 0.5.
    EXPECT_EQ(area.normalizedPosition(1920, 1080), (CursorPrediction::Point{0.5, 0}));
    EXPECT_EQ(area.normalizedPosition(1728, 1080), (CursorPrediction::Point{0.5, 0}));
    // A picture of the full screen size is measured against the whole screen, so the same y no
    // longer maps to 0.
    EXPECT_NEAR(area.normalizedPosition(1728, 1117).y, 72.5 / 1117, 1e-12);
    EXPECT_NEAR(area.pointerHeightFraction(1920, 1080), 40.0 / 972, 1e-12);
}

TEST(VideoPresentationQueueTest, CapacityAgeAndTrimming) {
    // Without an age limit the capacity stops at 3, with one it stops at 12, and it is at least 1.
    EXPECT_EQ(VideoPresentationQueue<int>(10, std::nullopt, 1).capacity(), 3);
    EXPECT_EQ(VideoPresentationQueue<int>(10, 0.1, 1).capacity(), 10);
    EXPECT_EQ(VideoPresentationQueue<int>(20, 0.1, 1).capacity(), 12);
    EXPECT_EQ(VideoPresentationQueue<int>(0, std::nullopt, 1).capacity(), 1);

    VideoPresentationQueue<int> full(2, std::nullopt, 0);
    full.append(1);
    full.append(2);
    // Appending to a full queue returns the oldest value, which made room for the new one.
    EXPECT_EQ(full.append(3), 1);
    EXPECT_TRUE(full.dropStale(100, 0).empty());

    VideoPresentationQueue<int> old(3, 0.1, 0);
    old.append(1, 0);
    // A lone value stays even when it is far past the 0.1 limit.
    EXPECT_TRUE(old.dropStale(10, 0).empty());

    // These values are as old as the clock, so age plays no part: the surplus over the target of 1
    // is trimmed, starting with the third check in a row and by one value a check.
    VideoPresentationQueue<int> trimmed(5, 1.0, 1, 3);
    for (int i = 1; i <= 3; ++i) trimmed.append(i, 10);
    EXPECT_TRUE(trimmed.dropStale(10, 0).empty());
    EXPECT_TRUE(trimmed.dropStale(10, 0).empty());
    EXPECT_EQ(trimmed.dropStale(10, 0), std::vector<int>{1});
    EXPECT_EQ(trimmed.dropStale(10, 0), std::vector<int>{2});
    // The surplus is new, so the earlier run of checks does not count and the next two drop
    // nothing.
    trimmed.append(4, 10);
    EXPECT_TRUE(trimmed.dropStale(10, 0.5).empty());
    EXPECT_TRUE(trimmed.dropStale(10, 0).empty());
}

TEST(VideoPresentationQueueTest, HoldsUntilPrimedAndStaysReadyUntilEmpty) {
    VideoPresentationQueue<int> queue(3, std::nullopt, 0);
    queue.append(1);
    // Priming for 2 needs more than two values, so the third makes it ready. It then stays ready
    // down to the last value, and once empty it must be primed again.
    EXPECT_FALSE(queue.isReady(2));
    queue.append(2);
    EXPECT_FALSE(queue.isReady(2));
    queue.append(3);
    EXPECT_TRUE(queue.isReady(2));
    queue.removeFirst();
    queue.removeFirst();
    EXPECT_TRUE(queue.isReady(2));
    queue.removeFirst();
    EXPECT_FALSE(queue.isReady(2));
    queue.append(4);
    EXPECT_FALSE(queue.isReady(2));
    queue.append(5);
    EXPECT_EQ(queue.dropAllButNewest(), std::vector<int>{4});
}

TEST(PlayoutPolicyTest, SmoothOnlyAfterQuietInputWithEnoughFrames) {
    PlayoutPolicy policy(2, 0.5, 1.0, 20);
    // Twenty frames run from 10 to 10.76, enough for smooth mode at 10.8. Input at 10.4 is 0.4
    // old, short of the 0.5 of quiet required, so the policy turns interactive and holds no
    // frames.
    for (int i = 0; i < 20; ++i) policy.noteFrame(10 + i * 0.04);
    EXPECT_EQ(policy.mode(10.8), PlayoutPolicy::Mode::smooth);
    EXPECT_EQ(policy.heldFrames(10.8), 2);
    policy.noteInput(10.4);
    EXPECT_EQ(policy.mode(10.8), PlayoutPolicy::Mode::interactive);
    EXPECT_EQ(policy.heldFrames(10.8), 0);
}

TEST(FrameLimitTest, AdmitsAnEvenGridOfAtMostTheRate) {
    FrameLimit limit(60);
    EXPECT_TRUE(limit.allows(0));
    // At 60 per second a slot lasts about 0.01667, so 0.010 is too early and 0.0167 just fits. A
    // time that runs backwards is refused.
    EXPECT_FALSE(limit.allows(0.010));
    EXPECT_TRUE(limit.allows(0.0167));
    EXPECT_FALSE(limit.allows(0.005));
    FrameLimit second(60);
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += second.allows(i / 61.0) ? 1 : 0;
    EXPECT_LT(admitted, 61);
    // The rate is held between 1 and 120.
    EXPECT_EQ(FrameLimit(0).fps(), 1);
    EXPECT_EQ(FrameLimit(240).fps(), 120);
}

TEST(VideoSubmissionStatsTest, CountsDropsAndUndoesThemOnReplay) {
    using Outcome = VideoSubmissionStats::Outcome;
    VideoSubmissionStats stats;
    // The frame goes to two surfaces; one of them enqueueing it is enough for the frame not to
    // count as dropped.
    stats.begin(7, 2);
    stats.finish(7, Outcome::replaced, 1);
    stats.finish(7, Outcome::enqueued, 1);
    auto snapshot = stats.snapshot(1);
    EXPECT_EQ(snapshot.enqueued, 1);
    EXPECT_EQ(snapshot.dropped, 0);
    EXPECT_EQ(snapshot.enqueuedFPS, 1);

    VideoSubmissionStats replaced;
    replaced.begin(7, 2);
    replaced.finish(7, Outcome::replaced, 1);
    replaced.finish(7, Outcome::replaced, 1);
    // Both surfaces replaced the frame, yet it counts once. Replaying it takes back the drop and
    // makes it pending again.
    EXPECT_EQ(replaced.snapshot(1).dropped, 1);
    EXPECT_EQ(replaced.snapshot(1).replaced, 1);
    replaced.replay(7);
    EXPECT_EQ(replaced.snapshot(1).dropped, 0);
    EXPECT_EQ(replaced.snapshot(1).replaced, 0);
    EXPECT_EQ(replaced.snapshot(1).pending, 1);

    VideoSubmissionStats none;
    // With no surface to go to, the frame is dropped at once, and a replay undoes that as well.
    none.begin(8, 0);
    EXPECT_EQ(none.snapshot(1), (VideoSubmissionStats::Snapshot{1, 0, 1, 1, 0, 0, 0, 0, 0}));
    none.replay(8);
    EXPECT_EQ(none.snapshot(1).dropped, 0);
    EXPECT_EQ(none.snapshot(1).noSurface, 0);
}

}  // namespace
}  // namespace kavri
