/*
 * Checks how the decode worker shares two lanes among generations, limits and counts their jobs,
 * keeps or replaces decoders, and reports results. Each test builds a worker with make(),
 * activates a generation, submits encoded frames and then runs the lanes by hand, so it can look
 * at the state between queueing and decoding. Results come back through the callbacks in submit()
 * and collect in `completed`, `finishedTimes` and `decoders`, while `returned` counts decode calls
 * that came back. Those records outlive a worker: a test that makes several has to clear them
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "KavriMac/device/session/client_video_decode_worker.hpp"
#include "KavriMac/wire/video_frame_window.hpp"
#include "core/manual_queue.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "tests/device/session/encoded_frames.hpp"

namespace kavri {
namespace {

using testing::encodeFrames;
using testing::markerOf;

// Turns a stored exception into its text by throwing it again. The pointer must not be null, and
// an exception not derived from std::exception would pass through.
std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    }
    return "";
}

// A worker on manual lane queues and a manual clock, with what reached the session: one text
// per completion ("g5 1" for generation 5, picture marker 1; "g5 error" for an error) and the
// decoder that made each picture.
class ClientVideoDecodeWorkerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The lanes have to finish before the shared codecs are reset, as their remaining work may
        // still use a decoder.
        release();
        SimulatedCodecs::reset();
    }
    // The worker goes, and its lanes run what they still hold, as a real queue would.
    void release() {
        worker.reset();
        runLanes();
        lanes.clear();
    }

    void make(std::int64_t capacity = VideoFrameWindow::maximum,
              ClientVideoDecodeWorker::SynchronousDecode synchronous = ClientVideoDecodeWorker::defaultSynchronousDecode(),
              ClientVideoDecodeWorker::AsynchronousDecode asynchronous = ClientVideoDecodeWorker::defaultAsynchronousDecode()) {
        // Clearing the old lanes first makes lanes[0] and lanes[1] belong to the new worker.
        release();
        worker = ClientVideoDecodeWorker::make(
            std::move(synchronous), std::move(asynchronous), capacity,
            [this] {
                lanes.push_back(std::make_shared<ManualQueue>());
                return lanes.back();
            },
            [this] { return clock; });
    }

    // Throws what the worker throws.
    void submit(std::uint64_t generation, const std::vector<std::uint8_t>& payload, VideoCodec codec = VideoCodec::h264,
                bool requiresHardware = false, bool asynchronous = false) {
        const WireHeader header(WireHeader::Kind::video, true, static_cast<std::uint32_t>(payload.size()), 0, 1000, codec);
        worker->submit(
            payload, header, generation, requiresHardware, asynchronous, nullptr, std::nullopt,
            [this](double) { ++returned; },
            [this, generation](ClientVideoDecodeResult result, double finishedAt) {
                finishedTimes.push_back(finishedAt);
                if (auto* output = std::get_if<ClientVideoDecodeOutput>(&result)) {
                    completed.push_back("g" + std::to_string(generation) + " " +
                                        std::to_string(markerOf(*output->frame.pixelBuffer).value_or(0)));
                    // Grows for pictures but not for errors, so its indexes match those of
                    // `completed` only while no job has failed.
                    decoders.push_back(output->frame.decoderID);
                } else {
                    completed.push_back("g" + std::to_string(generation) + " " + textOf(std::get<std::exception_ptr>(result)));
                }
            });
    }
    // Tries a real submission, so a nullopt answer means that one more job is now queued.
    std::optional<ClientVideoDecodeWorkerError> refusal(std::uint64_t generation) {
        try {
            submit(generation, frames[0].payload);
        } catch (const ClientVideoDecodeWorkerFailure& failure) {
            return failure.error();
        }
        return std::nullopt;
    }
    void runLanes() {
        for (auto& lane : lanes) lane->run();
    }

    // frames[0] shows marker 1 and frames[1] marker 2. The tests submit the second after the first
    // on the same decoder.
    const std::vector<testing::EncodedFrame> frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 2);
    std::shared_ptr<ClientVideoDecodeWorker> worker;
    std::vector<std::shared_ptr<ManualQueue>> lanes;
    // The worker reads this through its clock callback, so a test changes the time by assigning to
    // it.
    double clock = 50;
    int returned = 0;
    std::vector<std::string> completed;
    std::vector<double> finishedTimes;
    std::vector<Uuid> decoders;
};

TEST_F(ClientVideoDecodeWorkerTest, ANewGenerationTakesTheFreeLaneAndARetiringLaneIsNotFree) {
    make();
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(refusal(5), ClientVideoDecodeWorkerError::inactiveGeneration);

    worker->activate(5);
    submit(5, frames[0].payload);
    // Submitting only queues: the job waits on the first lane until the test runs it.
    EXPECT_EQ(lanes[0]->pending(), 1u);
    EXPECT_EQ(lanes[1]->pending(), 0u);
    runLanes();
    EXPECT_EQ(completed, std::vector<std::string>{"g5 1"});
    // Activating the active generation again changes nothing: its lane stays bound.
    worker->activate(5);
    submit(5, frames[0].payload);
    EXPECT_EQ(lanes[0]->pending(), 1u);

    // Generation 5 still has a job on the first lane, so 6 is bound to the second.
    worker->activate(6);
    EXPECT_EQ(refusal(5), ClientVideoDecodeWorkerError::inactiveGeneration);
    submit(6, frames[0].payload);
    EXPECT_EQ(lanes[1]->pending(), 1u);
    // Lane 1 still retires from generation 5 and lane 2 retires from 6 now: none is free.
    worker->activate(7);
    EXPECT_EQ(refusal(7), ClientVideoDecodeWorkerError::recoveryUnavailable);
    // The two are the second job of 5 and the job of 6. Retired jobs keep counting until their
    // lane has run.
    EXPECT_EQ(worker->outstandingCount(), 2);
    // Lane 1's clean-up frees it; the job of 5 queued before it never reaches the session.
    lanes[0]->run();
    // No second activate(7) is needed: the generation stayed active without a lane and can use the
    // one just freed. The job of 6 is dropped in the same way when its own lane runs below.
    submit(7, frames[0].payload);
    EXPECT_EQ(lanes[0]->pending(), 1u);
    runLanes();
    EXPECT_EQ(completed, (std::vector<std::string>{"g5 1", "g7 1"}));

    worker->invalidate();
    EXPECT_EQ(refusal(7), ClientVideoDecodeWorkerError::inactiveGeneration);
}

TEST_F(ClientVideoDecodeWorkerTest, EachLaneHoldsAtMostTheBoundAndTheCountsSayWhere) {
    struct Row {
        std::int64_t capacity;
        std::int64_t bound;
    };
    // The bound is the capacity held between 16 and 32: 8 is raised to 16, 20 stays as it is and
    // 100 is lowered to 32.
    for (const Row& row : {Row{8, 16}, Row{16, 16}, Row{20, 20}, Row{32, 32}, Row{100, 32}}) {
        SCOPED_TRACE(row.capacity);
        make(row.capacity);
        EXPECT_EQ(worker->maximumPending(), row.bound);
        worker->activate(1);
        for (std::int64_t i = 0; i < row.bound; ++i) submit(1, frames[0].payload);
        EXPECT_EQ(refusal(1), ClientVideoDecodeWorkerError::capacityExceeded);
        // The refused job left no trace in the counts.
        EXPECT_EQ(worker->pendingCount(), row.bound);
        EXPECT_EQ(worker->retiredPendingCount(), 0);
        EXPECT_EQ(worker->outstandingCount(), row.bound);

        // The full first lane retires, and its jobs move from the pending to the retired count.
        // With a bound of 16 the worker then holds 16 + 3 = 19 jobs, so the bound applies to each
        // lane and not to the sum.
        worker->activate(2);
        for (int i = 0; i < 3; ++i) submit(2, frames[0].payload);
        EXPECT_EQ(worker->pendingCount(), 3);
        EXPECT_EQ(worker->retiredPendingCount(), row.bound);
        EXPECT_EQ(worker->outstandingCount(), row.bound + 3);

        lanes[0]->run();
        EXPECT_EQ(worker->retiredPendingCount(), 0);
        EXPECT_EQ(worker->outstandingCount(), 3);
        lanes[1]->run();
        EXPECT_EQ(worker->outstandingCount(), 0);
        // Only the three jobs of generation 2 completed; those of the retired lane were dropped
        // when it ran.
        EXPECT_EQ(completed.size(), 3u);
        completed.clear();
    }
}

TEST_F(ClientVideoDecodeWorkerTest, ALaneKeepsItsDecoderWhileCodecAndHardwareFlagStayTheSame) {
    const auto hevc = encodeFrames(VideoCodec::hevc, HEVCProfile::main, 640, 360, 1);
    make();
    worker->activate(1);
    struct Step {
        const std::vector<std::uint8_t>* payload;
        VideoCodec codec;
        bool hardware;
        std::size_t decoder;  // index of the decoder that makes it, by first use
    };
    // A lane remembers one decoder, not one for each codec. Going from H.264 to HEVC and back
    // therefore gives decoder 2 and not decoder 0 again, and switching the hardware flag on and
    // off gives 3 and then 4.
    const Step steps[] = {
        {&frames[0].payload, VideoCodec::h264, false, 0}, {&frames[1].payload, VideoCodec::h264, false, 0},
        {&hevc[0].payload, VideoCodec::hevc, false, 1},   {&frames[0].payload, VideoCodec::h264, false, 2},
        {&frames[0].payload, VideoCodec::h264, true, 3},  {&frames[1].payload, VideoCodec::h264, true, 3},
        {&frames[0].payload, VideoCodec::h264, false, 4},
    };
    std::vector<Uuid> made;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        submit(1, *steps[i].payload, steps[i].codec, steps[i].hardware);
        runLanes();
        ASSERT_EQ(decoders.size(), i + 1);
        // An index equal to made.size() marks a step that should bring a new decoder, which is
        // noted here. If the lane wrongly reused an old one, this line would store a duplicate,
        // and the check for five distinct ids after the loop would catch it.
        if (steps[i].decoder == made.size()) made.push_back(decoders.back());
        ASSERT_LT(steps[i].decoder, made.size());
        EXPECT_EQ(decoders.back(), made[steps[i].decoder]);
    }
    EXPECT_EQ(made.size(), 5u);
    EXPECT_EQ(std::set<Uuid>(made.begin(), made.end()).size(), 5u);

    // A retired lane forgets its decoder: the next generation on it makes a new one.
    worker->activate(2);
    // At this point both lanes are retiring, so generation 3 can submit only after runLanes() has
    // done their clean-up.
    worker->activate(3);
    runLanes();
    submit(3, frames[0].payload);
    runLanes();
    EXPECT_EQ(std::count(made.begin(), made.end(), decoders.back()), 0);
}

TEST_F(ClientVideoDecodeWorkerTest, WorkOfARetiredGenerationNeverCompletes) {
    // Queued when its generation retires: neither callback.
    make();
    worker->activate(1);
    submit(1, frames[0].payload);
    worker->activate(2);
    runLanes();
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(returned, 0);

    // Retired while its decode runs: the call's return is reported, the picture is not.
    std::shared_ptr<ClientVideoDecodeWorker>* self = &worker;
    make(VideoFrameWindow::maximum, [self](VideoDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t timestamp,
                                           std::optional<VideoFrameTraceToken> token) {
        (*self)->activate(9);
        // The decode goes on after the switch to generation 9 and returns normally. The worker
        // thus has to check the generation again once the call is back, not only before it.
        return decoder.decode(data, timestamp, token);
    });
    worker->activate(1);
    submit(1, frames[0].payload);
    runLanes();
    EXPECT_TRUE(completed.empty());
    // `returned` was still 0 after the first half, so this one is from the second worker.
    EXPECT_EQ(returned, 1);
}

TEST_F(ClientVideoDecodeWorkerTest, AsynchronousDecodesCompleteOnTheLaneWithTheTimeTheDecoderFinished) {
    std::vector<std::string> decoderResults;
    // The wrapper notes what the decoder itself reported before the worker sees it. Comparing
    // `decoderResults` with `completed` shows which results the worker held back.
    make(VideoFrameWindow::maximum, ClientVideoDecodeWorker::defaultSynchronousDecode(),
         [&decoderResults](VideoDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t timestamp,
                           std::optional<VideoFrameTraceToken> token, VideoDecoder::Completion completion) {
             decoder.decodeAsync(data, timestamp, token, [&decoderResults, completion](DecodedVideoResult result) {
                 decoderResults.push_back(std::holds_alternative<DecodedVideoFrame>(result)
                                              ? "frame"
                                              : textOf(std::get<std::exception_ptr>(result)));
                 // Comes last because it moves the result away after its kind has been read.
                 completion(std::move(result));
             });
         });
    SimulatedCodecs::setDecodedFramesHeld(true);
    worker->activate(1);
    submit(1, frames[0].payload, VideoCodec::h264, false, true);
    submit(1, frames[1].payload, VideoCodec::h264, false, true);
    runLanes();
    // Both calls came back while their pictures are held, so the jobs stay pending.
    EXPECT_EQ(returned, 2);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(worker->pendingCount(), 2);

    clock = 51;
    // Index 1 is the second held picture, so it finishes ahead of the first: completions need not
    // follow the order of submission.
    ASSERT_TRUE(SimulatedCodecs::releaseDecodedFrame(1));
    clock = 52;
    EXPECT_TRUE(completed.empty());  // hops onto the lane first
    runLanes();
    EXPECT_EQ(completed, std::vector<std::string>{"g1 2"});
    // The time is taken when the decoder delivers, at 51, and not when the lane runs at 52.
    EXPECT_EQ(finishedTimes, std::vector<double>{51});
    EXPECT_EQ(worker->pendingCount(), 1);

    // Retiring the lane cancels its decoder; the failure it reports stays on the lane.
    worker->activate(2);
    runLanes();
    // The first job, still held, ends with the cancellation. It is absent from `completed` because
    // its generation has retired.
    EXPECT_EQ(decoderResults, (std::vector<std::string>{"frame", "decoder cancelled"}));
    EXPECT_FALSE(SimulatedCodecs::releaseDecodedFrame());  // the cancelled session's output went with it
    runLanes();
    EXPECT_EQ(completed, std::vector<std::string>{"g1 2"});
    EXPECT_EQ(worker->outstandingCount(), 0);

    // A job keeps the decoder it started on after the lane moved to another codec: retiring
    // cancels both.
    const auto hevc = encodeFrames(VideoCodec::hevc, HEVCProfile::main, 640, 360, 1);
    decoderResults.clear();
    // Both jobs run on one lane, but the change of codec gives the second a decoder of its own
    // while the first still waits for its picture.
    submit(2, frames[0].payload, VideoCodec::h264, false, true);
    submit(2, hevc[0].payload, VideoCodec::hevc, false, true);
    runLanes();
    EXPECT_EQ(SimulatedCodecs::heldDecodedFrames(), 2u);
    worker->invalidate();
    runLanes();
    EXPECT_EQ(decoderResults, (std::vector<std::string>{"decoder cancelled", "decoder cancelled"}));
    EXPECT_EQ(completed, std::vector<std::string>{"g1 2"});
}

TEST_F(ClientVideoDecodeWorkerTest, ADecodeThatThrowsCompletesWithItsError) {
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous);
        make();
        worker->activate(1);
        // The payload is no decodable frame, so the decode fails in the synchronous and the
        // asynchronous mode alike.
        submit(1, std::vector<std::uint8_t>{2, 0, 1}, VideoCodec::h264, false, asynchronous);
        runLanes();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].substr(0, 3), "g1 ");
        // The error's wording is left open. "g1 0" is excluded because submit() writes it for a
        // picture without a readable marker.
        EXPECT_NE(completed[0], "g1 0");
        EXPECT_EQ(returned, 1);
        EXPECT_EQ(worker->outstandingCount(), 0);
        completed.clear();
        returned = 0;
    }
}

}  // namespace
}  // namespace kavri
