/*
 * Feeds a frame trace recorder stage events with chosen times, then reads it back as a snapshot
 * with typed fields or as exported JSON, which also shows which keys are left out. The recorder is
 * a ring of limited capacity that numbers its records and counts the ones it had to overwrite. A
 * recorder built disabled takes nothing, and a stopped one takes nothing further. The last test
 * covers the text names and numeric positions of the enums.
 */
#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "core/uuid_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>

namespace kavri {
namespace {

// Parse throws on text that is not valid JSON, so a bad export fails the test here. The result
// sorts its keys, so key order cannot be checked through this helper.
nlohmann::json exported(const VideoFrameTraceRecorder& recorder) {
    auto data = recorder.exportData();
    return nlohmann::json::parse(data.begin(), data.end());
}

TEST(VideoFrameTraceRecorder, ClampsCapacity) {
    struct Row {
        std::int64_t asked;
        std::int64_t capacity;
    };
    // A capacity out of range is moved to the nearest limit instead of being refused: 0 and -5
    // become 1, and 250000 becomes 200000.
    for (auto row : {Row{0, 1}, Row{-5, 1}, Row{1, 1}, Row{2, 2}, Row{250000, 200000}, Row{200000, 200000}}) {
        SCOPED_TRACE(row.asked);
        EXPECT_EQ(VideoFrameTraceRecorder(VideoFrameTraceRole::host, "run", row.asked).capacity(), row.capacity);
    }
    EXPECT_EQ(VideoFrameTraceRecorder(VideoFrameTraceRole::host).capacity(), 120000);
}

TEST(VideoFrameTraceRecorder, FullRingKeepsTheNewestInOrderAndCountsOverflow) {
    VideoFrameTraceRecorder recorder(VideoFrameTraceRole::host, "run", 3, true);
    // Five records go into three slots, so ordinals 0 and 1 are overwritten and 2, 3 and 4 stay.
    // Ordinals count records taken, not slots, so the first one kept equals the overflow count.
    for (std::uint64_t index = 0; index < 5; ++index)
        recorder.record(VideoFrameTraceStage::sendCall,
                        {.token = VideoFrameTraceToken{1, static_cast<std::uint32_t>(index), 0}, .at = 1000 + index});
    auto snapshot = recorder.snapshot();
    ASSERT_EQ(snapshot.records.size(), 3U);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(snapshot.records[index].ordinal, index + 2);
        EXPECT_EQ(snapshot.records[index].atUptimeNanoseconds, 1002 + index);
    }
    EXPECT_EQ(snapshot.overflow, 2U);
}

TEST(VideoFrameTraceRecorder, NegativeDepthIsZeroAndAbsentFieldsAreLeftOut) {
    VideoFrameTraceRecorder recorder(VideoFrameTraceRole::client, "run-1", 10, true);
    // A negative depth is still a given depth and is written as 0, while the second record gives
    // none and has no queueDepth key. A reader can tell an empty queue from an unmeasured one.
    recorder.record(VideoFrameTraceStage::decodeQueued, {.at = 5, .queueDepth = -7});
    recorder.record(VideoFrameTraceStage::transportClosed,
                    {.at = 6, .value = 3, .outcome = VideoFrameTraceOutcome::closed});
    auto json = exported(recorder);
    ASSERT_EQ(json["records"].size(), 2U);
    EXPECT_EQ(json["records"][0]["queueDepth"], 0);
    EXPECT_EQ(json["records"][0]["stage"], "decodeQueued");
    EXPECT_FALSE(json["records"][0].contains("token"));
    EXPECT_FALSE(json["records"][1].contains("queueDepth"));
    EXPECT_EQ(json["records"][1]["value"], 3);
    EXPECT_EQ(json["records"][1]["outcome"], "closed");
    EXPECT_EQ(json["role"], "client");
    EXPECT_EQ(json["clock"], "deviceUptimeNanoseconds");
    EXPECT_EQ(json["schemaVersion"], 1);
}

TEST(VideoFrameTraceRecorder, DisabledRecorderStaysEmpty) {
    VideoFrameTraceRecorder recorder(VideoFrameTraceRole::host, "run", 4, false);
    // Ten calls on four slots would overflow by six; while disabled, neither the ring nor the
    // overflow count moves.
    for (int index = 0; index < 10; ++index) recorder.record(VideoFrameTraceStage::sendCall);
    auto snapshot = recorder.snapshot();
    EXPECT_FALSE(snapshot.enabled);
    EXPECT_TRUE(snapshot.records.empty());
    EXPECT_EQ(snapshot.overflow, 0U);
}

TEST(VideoFrameTraceRecorder, StopDropsLaterRecordsAndKeepsTheFirstTime) {
    VideoFrameTraceRecorder recorder(VideoFrameTraceRole::host, "run", 4, true);
    recorder.record(VideoFrameTraceStage::sendCall, {.at = 10});
    auto before = exported(recorder);
    EXPECT_FALSE(before.contains("finishedAtUptimeNanoseconds"));
    EXPECT_EQ(before["stopped"], false);

    auto stopped = recorder.stop(5000);
    // One of four slots is in use, so this record is lost because of the stop and not for lack of
    // room. The second stop returns a snapshot too, but 5000 stays and its own 9000 is dropped.
    recorder.record(VideoFrameTraceStage::sendCall, {.at = 20});
    auto again = recorder.stop(9000);
    EXPECT_EQ(stopped.finishedAtUptimeNanoseconds, 5000U);
    EXPECT_EQ(again.finishedAtUptimeNanoseconds, 5000U);
    EXPECT_TRUE(again.stopped);
    EXPECT_EQ(again.records.size(), 1U);
    EXPECT_EQ(exported(recorder)["finishedAtUptimeNanoseconds"], 5000);
}

TEST(VideoFrameTraceRecorder, SnapshotKeysComeInFieldOrder) {
    VideoFrameTraceRecorder recorder(VideoFrameTraceRole::host, "run", 2, true);
    // Gives a value to each optional field in the key list, because a key left out would fail the
    // search.
    recorder.record(VideoFrameTraceStage::receiveComplete, {.token = VideoFrameTraceToken{7, 8, 9},
                                                            .at = 1,
                                                            .queueDepth = 2,
                                                            .value = 3,
                                                            .aux = 4,
                                                            .outcome = VideoFrameTraceOutcome::success});
    recorder.stop(100);
    auto data = recorder.exportData();
    std::string text(data.begin(), data.end());
    std::vector<std::string> keys = {"schemaVersion", "clock", "role", "runID", "enabled", "capacity", "overflow",
                                     "startedAtUptimeNanoseconds", "sampledAtUptimeNanoseconds",
                                     "finishedAtUptimeNanoseconds", "stopped", "records", "ordinal",
                                     "atUptimeNanoseconds", "stage", "token", "generation", "sequence",
                                     "sourceTimestamp", "queueDepth", "value", "aux", "outcome"};
    std::size_t position = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // Each search begins where the previous key was found, so a key written too early gives
        // npos. The quotes and the colon make it match a whole key, not a string value or the tail
        // of a longer name.
        auto found = text.find("\"" + key + "\":", position);
        ASSERT_NE(found, std::string::npos);
        position = found;
    }
}

TEST(VideoFrameTraceRecorder, RunIds) {
    struct Row {
        std::string text;
        bool valid;
    };
    // A valid id has 1 to 64 characters. Letters, digits, underscore, dot and hyphen pass; a blank
    // and the two UTF-8 bytes of an accented letter do not.
    for (const auto& row : {Row{"Run_1.2-x", true}, Row{std::string(64, 'a'), true}, Row{"", false},
                            Row{std::string(65, 'a'), false}, Row{"with blank", false}, Row{"caf\xC3\xA9", false}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(VideoFrameTraceRecorder::isValidRunID(row.text), row.valid);
        // The recorder takes exactly the valid ones; an empty id is refused, not replaced.
        if (row.valid)
            EXPECT_EQ(VideoFrameTraceRecorder(VideoFrameTraceRole::host, row.text).runID(), row.text);
        else
            EXPECT_THROW(VideoFrameTraceRecorder(VideoFrameTraceRole::host, row.text), std::invalid_argument);
    }
    VideoFrameTraceRecorder generated(VideoFrameTraceRole::host);
    // Without an id the recorder makes a UUID. It must survive parsing and writing unchanged, and
    // the next check finds no lower-case hex letter in it.
    EXPECT_EQ(generated.runID(), uuidText(parseUuid(generated.runID()).value()));
    EXPECT_EQ(generated.runID().find_first_of("abcdef"), std::string::npos);
}

TEST(VideoFrameTraceRecorder, RecordsFromSeveralThreadsGetDistinctOrdinals) {
    // Room for exactly 4 times 1000 records, so nothing is overwritten. A number given out twice
    // or skipped would put an ordinal out of step with its index.
    VideoFrameTraceRecorder recorder(VideoFrameTraceRole::host, "run", 4000, true);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            for (int index = 0; index < 1000; ++index) recorder.record(VideoFrameTraceStage::sendCall);
        });
    for (auto& thread : threads) thread.join();
    auto snapshot = recorder.snapshot();
    ASSERT_EQ(snapshot.records.size(), 4000U);
    for (std::size_t index = 0; index < snapshot.records.size(); ++index)
        EXPECT_EQ(snapshot.records[index].ordinal, index);
}

TEST(VideoFrameTraceNames, RoundTripInDeclaredOrder) {
    EXPECT_EQ(toString(VideoFrameTraceStage::captureArrival), "captureArrival");
    EXPECT_EQ(toString(VideoFrameTraceStage::hostCadenceTick), "hostCadenceTick");
    // The numbers fix the declared order: an enumerator inserted further up would shift this one
    // from 16.
    EXPECT_EQ(static_cast<int>(VideoFrameTraceStage::receiveComplete), 16);
    EXPECT_EQ(static_cast<int>(VideoFrameTraceOutcome::decoderDropped), 24);
    EXPECT_EQ(videoFrameTraceStageFromString("sourcePTS"), VideoFrameTraceStage::sourcePTS);
    EXPECT_EQ(videoFrameTraceOutcomeFromString("invalidPayload"), VideoFrameTraceOutcome::invalidPayload);
    EXPECT_EQ(videoFrameTraceStageFromString("nope"), std::nullopt);
    EXPECT_EQ(videoFrameTraceRoleFromString("client"), VideoFrameTraceRole::client);
}

}  // namespace
}  // namespace kavri
