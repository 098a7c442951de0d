/*
 * Decodes video on serial lane queues, with at most one lane active at a time. activate() sets the
 * generation, submit() claims a free lane and posts run(), and deliver() settles the job and
 * passes its result on if the generation is still current. Changing or dropping the generation
 * retires the lane: its cleanup runs behind the work already queued, while a new generation can
 * start on another free lane. lock_ guards the generations and job maps, whereas a lane's decoder
 * is used on that lane's queue.
 */
#include "KavriMac/device/session/client_video_decode_worker.hpp"

#include <algorithm>

namespace kavri {

namespace {

const char* errorName(ClientVideoDecodeWorkerError error) {
    switch (error) {
    case ClientVideoDecodeWorkerError::capacityExceeded: return "capacityExceeded";
    case ClientVideoDecodeWorkerError::inactiveGeneration: return "inactiveGeneration";
    case ClientVideoDecodeWorkerError::recoveryUnavailable: return "recoveryUnavailable";
    }
    // Reached if the value matches none of the enumerators.
    return "";
}

}  // namespace

ClientVideoDecodeWorkerFailure::ClientVideoDecodeWorkerFailure(ClientVideoDecodeWorkerError error)
    : std::runtime_error(errorName(error)), error_(error) {}

// One submitted frame. While it is listed in Lane::jobs it is unsettled and takes up one place of
// the lane's capacity.
struct ClientVideoDecodeWorker::Job {
    Uuid id = randomUuid();
    std::uint64_t generation = 0;
    std::shared_ptr<VideoDecoder> decoder;
};

// A serial queue with the decoder that lives on it. A lane goes from free to active to retiring
// and back to free; the generation, the retiring flag and the job map change under lock_.
struct ClientVideoDecodeWorker::Lane {
    std::shared_ptr<Queue> queue;
    std::optional<std::uint64_t> generation;
    bool retiring = false;
    std::map<Uuid, std::shared_ptr<Job>> jobs;
    // Touched only on the lane's queue.
    std::shared_ptr<VideoDecoder> decoder;
    // The hardware demand the current decoder was built with; run() builds a new one when a frame
    // asks for something different.
    bool decoderRequiresHardware = false;

    bool isFree() const { return !generation && !retiring; }
};

ClientVideoDecodeWorker::SynchronousDecode ClientVideoDecodeWorker::defaultSynchronousDecode() {
    return [](VideoDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t timestamp,
              std::optional<VideoFrameTraceToken> token) { return decoder.decode(data, timestamp, token); };
}

ClientVideoDecodeWorker::AsynchronousDecode ClientVideoDecodeWorker::defaultAsynchronousDecode() {
    return [](VideoDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t timestamp,
              std::optional<VideoFrameTraceToken> token, VideoDecoder::Completion completion) {
        decoder.decodeAsync(data, timestamp, token, std::move(completion));
    };
}

// The capacity is forced into 16 to 32: 8 becomes 16 and 100 becomes 32. The result limits the
// jobs on a lane and is also passed to the decoders run() creates.
ClientVideoDecodeWorker::ClientVideoDecodeWorker(SynchronousDecode synchronousDecode,
                                                 AsynchronousDecode asynchronousDecode, std::int64_t capacity,
                                                 std::function<double()> clock)
    : synchronousDecode_(std::move(synchronousDecode)),
      asynchronousDecode_(std::move(asynchronousDecode)),
      maximumPending_(std::clamp<std::int64_t>(capacity, 16, 32)),
      clock_(std::move(clock)) {}

// Gives the worker a shared_ptr owner, which weak_from_this() needs in submit(), run() and
// retireActiveLane(). The lanes are created here up front, so submit() can run out of them but
// never adds one.
std::shared_ptr<ClientVideoDecodeWorker> ClientVideoDecodeWorker::make(SynchronousDecode synchronousDecode,
                                                                       AsynchronousDecode asynchronousDecode,
                                                                       std::int64_t capacity,
                                                                       LaneQueueFactory makeLaneQueue,
                                                                       std::function<double()> clock) {
    std::shared_ptr<ClientVideoDecodeWorker> worker(new ClientVideoDecodeWorker(
        std::move(synchronousDecode), std::move(asynchronousDecode), capacity, std::move(clock)));
    for (std::size_t i = 0; i < laneLimit; ++i) {
        auto lane = std::make_shared<Lane>();
        lane->queue = makeLaneQueue();
        worker->lanes_.push_back(std::move(lane));
    }
    return worker;
}

// Repeating the current generation keeps its lane and decoder. A new one retires the old lane but
// claims none yet; that waits for the first submit().
void ClientVideoDecodeWorker::activate(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    if (activeGeneration_ == generation) return;
    retireActiveLane();
    activeGeneration_ = generation;
}

void ClientVideoDecodeWorker::invalidate() {
    std::lock_guard guard(lock_);
    // From here submit() throws inactiveGeneration until activate() is called again, and results
    // still in flight count as stale.
    activeGeneration_.reset();
    retireActiveLane();
}

// Call with lock_ held. The lane is detached at once but released later on its own queue, so a
// slow decode holds up that lane and not the caller.
void ClientVideoDecodeWorker::retireActiveLane() {
    if (!activeLane_) return;
    auto lane = std::move(activeLane_);
    activeLane_.reset();
    // Cleared under the same lock that sets retiring, so isFree() stays false until the cleanup is
    // done and a new generation cannot pick up the old decoder.
    lane->generation.reset();
    lane->retiring = true;
    std::weak_ptr<ClientVideoDecodeWorker> weak = weak_from_this();
    // The lane's queue is serial: this runs after every job queued before it, and those find
    // themselves stale.
    lane->queue->post([weak, lane] {
        auto worker = weak.lock();
        if (!worker) return;
        std::vector<std::shared_ptr<VideoDecoder>> decoders;
        {
            // The decoders are gathered under lock_ but cancelled after it is released, so a slow
            // cancel does not block submit() or the counters.
            std::lock_guard guard(worker->lock_);
            for (const auto& [id, job] : lane->jobs) {
                // Jobs usually share a decoder, so repeats are left out: three jobs and the lane
                // all holding the same decoder lead to one cancel.
                if (job->decoder && std::find(decoders.begin(), decoders.end(), job->decoder) == decoders.end())
                    decoders.push_back(job->decoder);
            }
        }
        if (lane->decoder && std::find(decoders.begin(), decoders.end(), lane->decoder) == decoders.end())
            decoders.push_back(lane->decoder);
        for (const auto& decoder : decoders) decoder->cancelPendingDecodes();
        lane->decoder.reset();
        // Emptying the map and freeing the lane happen in one locked step. An asynchronous result
        // that turns up afterwards finds its job gone and is dropped.
        std::lock_guard guard(worker->lock_);
        lane->jobs.clear();
        lane->retiring = false;
    });
}

// Call with lock_ held. For a job of generation 4, activate(5) makes the first comparison fail,
// retirement empties the lane's number, and a settled job is no longer listed.
bool ClientVideoDecodeWorker::isCurrent(const Lane& lane, const Job& job) const {
    return activeGeneration_ == job.generation && lane.generation == job.generation && lane.jobs.contains(job.id);
}

// Reserves a place at once and leaves the decoding to the lane's queue. A refusal is thrown to the
// caller as ClientVideoDecodeWorkerFailure, and neither callback runs for that frame.
void ClientVideoDecodeWorker::submit(std::vector<std::uint8_t> data, const WireHeader& header, std::uint64_t generation,
                                     bool requiresHardware, bool asynchronous,
                                     std::shared_ptr<VideoFrameTraceRecorder> trace,
                                     std::optional<VideoFrameTraceToken> token,
                                     SubmissionReturned onSubmissionReturned, Completion completion) {
    std::shared_ptr<Lane> lane;
    auto job = std::make_shared<Job>();
    job->generation = generation;
    {
        std::lock_guard guard(lock_);
        if (activeGeneration_ != generation) throw ClientVideoDecodeWorkerFailure(ClientVideoDecodeWorkerError::inactiveGeneration);
        // The first frame of a generation claims a lane, and later frames stay on it so they share
        // a decoder and keep their order. If no lane is free because the earlier ones are still
        // retiring, recoveryUnavailable is thrown.
        if (!activeLane_) {
            for (const auto& each : lanes_) {
                if (each->isFree()) {
                    each->generation = generation;
                    activeLane_ = each;
                    break;
                }
            }
            if (!activeLane_) throw ClientVideoDecodeWorkerFailure(ClientVideoDecodeWorkerError::recoveryUnavailable);
        }
        // Counts jobs waiting as well as jobs being decoded. With a limit of 16, a frame arriving
        // while 16 are unsettled is refused.
        if (static_cast<std::int64_t>(activeLane_->jobs.size()) >= maximumPending_) {
            throw ClientVideoDecodeWorkerFailure(ClientVideoDecodeWorkerError::capacityExceeded);
        }
        activeLane_->jobs.emplace(job->id, job);
        lane = activeLane_;
    }
    std::weak_ptr<ClientVideoDecodeWorker> weak = weak_from_this();
    // The closure owns the lane and the job but holds the worker weakly, so once the worker is
    // destroyed its queued jobs do nothing.
    lane->queue->post([weak, lane, job, data = std::move(data), header, requiresHardware, asynchronous,
                       trace = std::move(trace), token, onSubmissionReturned = std::move(onSubmissionReturned),
                       completion = std::move(completion)]() mutable {
        if (auto worker = weak.lock()) {
            worker->run(lane, job, std::move(data), header, requiresHardware, asynchronous, trace, token,
                        onSubmissionReturned, completion);
        }
    });
}

// Runs on the lane's queue. A job that went stale while waiting is removed here, with no decoding
// and no callback.
void ClientVideoDecodeWorker::run(const std::shared_ptr<Lane>& lane, const std::shared_ptr<Job>& job,
                                  std::vector<std::uint8_t> data, const WireHeader& header, bool requiresHardware,
                                  bool asynchronous, const std::shared_ptr<VideoFrameTraceRecorder>& trace,
                                  std::optional<VideoFrameTraceToken> token,
                                  const SubmissionReturned& onSubmissionReturned, const Completion& completion) {
    std::int64_t depth = 0;
    {
        std::lock_guard guard(lock_);
        if (!isCurrent(*lane, *job)) {
            lane->jobs.erase(job->id);
            return;
        }
        depth = activeLane_ ? static_cast<std::int64_t>(activeLane_->jobs.size()) : 0;
    }
    const double started = clock_();
    if (trace) {
        trace->record(VideoFrameTraceStage::decodeSubmit,
                      {.token = token, .queueDepth = depth, .value = static_cast<std::int64_t>(data.size())});
    }
    // The decoder is kept from frame to frame because predicted frames need the state left by
    // earlier ones. The first frame, another codec or a different hardware demand leads to a new
    // one.
    if (!lane->decoder || lane->decoder->codec() != header.codec() || lane->decoderRequiresHardware != requiresHardware) {
        lane->decoder = std::make_shared<VideoDecoder>(header.codec(), requiresHardware, maximumPending_);
        lane->decoderRequiresHardware = requiresHardware;
    }
    auto decoder = lane->decoder;
    {
        std::lock_guard guard(lock_);
        // Recorded so that the cleanup in retireActiveLane() can cancel this decoder even after a
        // later frame has replaced it in the lane.
        job->decoder = decoder;
    }
    decoder->videoFrameTrace = trace;
    const auto decodeToken = trace ? token : std::nullopt;
    VideoFrameTraceOutcome outcome = VideoFrameTraceOutcome::completed;
    if (asynchronous) {
        std::weak_ptr<ClientVideoDecodeWorker> weakWorker = weak_from_this();
        std::weak_ptr<Lane> weakLane = lane;
        std::weak_ptr<Job> weakJob = job;
        // Holds the worker, lane and job weakly, because the decoder may store this callback while
        // the lane and job own the decoder, and strong references would form a cycle. The entry in
        // lane->jobs keeps the job alive until it is settled.
        auto finished = [weakWorker, weakLane, weakJob, trace, token, completion](DecodedVideoResult result) {
            auto worker = weakWorker.lock();
            auto lane = weakLane.lock();
            if (!worker || !lane) return;
            // Taken before the hop to the lane's queue, so waiting there is not counted as
            // decoding time.
            const double at = worker->clock_();
            // Back on the serial queue, the result is handled in turn with run() and the
            // retirement cleanup instead of alongside them.
            lane->queue->post([weakWorker, weakLane, weakJob, trace, token, completion, at,
                               result = std::move(result)]() mutable {
                auto worker = weakWorker.lock();
                auto lane = weakLane.lock();
                auto job = weakJob.lock();
                if (!worker || !lane || !job) return;
                ClientVideoDecodeResult converted;
                if (auto* frame = std::get_if<DecodedVideoFrame>(&result)) {
                    ClientVideoDecodeOutput output{std::move(*frame), {}, {}, {}};
                    // The job's own decoder is asked, since the lane may hold a newer one by now.
                    if (job->decoder) {
                        output.realTimePropertyStatus = job->decoder->realTimePropertyStatus();
                        output.realTimeQueryStatus = job->decoder->realTimeQueryStatus();
                        output.usesRealTime = job->decoder->usesRealTime();
                    }
                    converted = std::move(output);
                } else {
                    converted = std::get<std::exception_ptr>(result);
                }
                worker->deliver(*lane, job, std::move(converted), at, trace, token, completion);
            });
        };
        try {
            asynchronousDecode_(*decoder, data, header.timestamp(), decodeToken, std::move(finished));
        } catch (...) {
            // Settles the job when the call itself throws. Should the callback fire as well,
            // deliver() finds the job already erased, so the completion is not run twice.
            deliver(*lane, job, std::current_exception(), clock_(), trace, token, completion);
            outcome = VideoFrameTraceOutcome::failed;
        }
    } else {
        try {
            auto image = synchronousDecode_(*decoder, data, header.timestamp(), decodeToken);
            // No callback supplies the frame's details on this path, so they are read from the
            // decoder right away, before the next frame can change them.
            ClientVideoDecodeOutput output{
                DecodedVideoFrame{std::move(image), decoder->formatRevision(), decoder->formatColorMetadata(),
                                  decoder->usesHardwareAcceleration(), decoder->hardwareQueryStatus(),
                                  decoder->decoderID(), header.timestamp()},
                decoder->realTimePropertyStatus(), decoder->realTimeQueryStatus(), decoder->usesRealTime()};
            deliver(*lane, job, std::move(output), clock_(), trace, token, completion);
        } catch (...) {
            deliver(*lane, job, std::current_exception(), clock_(), trace, token, completion);
            outcome = VideoFrameTraceOutcome::failed;
        }
    }
    if (trace) trace->record(VideoFrameTraceStage::decodeCallReturned, {.token = token, .outcome = outcome});
    // Time spent in run() since the job was found current. With asynchronous decoding it ends once
    // the request is handed over; with synchronous decoding it includes the decode and the
    // completion call.
    if (onSubmissionReturned) onSubmissionReturned(clock_() - started);
}

void ClientVideoDecodeWorker::deliver(Lane& lane, const std::shared_ptr<Job>& job, ClientVideoDecodeResult result,
                                      double finishedAt, const std::shared_ptr<VideoFrameTraceRecorder>& trace,
                                      std::optional<VideoFrameTraceToken> token, const Completion& completion) {
    bool current = false;
    {
        std::lock_guard guard(lock_);
        // Erasing the entry is what claims the job: a second call for the same job erases nothing
        // and returns. A stale job is erased too, which frees its place.
        if (lane.jobs.erase(job->id) == 0) return;
        // Compared here instead of through isCurrent(), which would fail now that the job is no
        // longer listed.
        current = activeGeneration_ == job->generation && lane.generation == job->generation;
    }
    if (trace) {
        const auto outcome = !current ? VideoFrameTraceOutcome::staleGeneration
                             : std::holds_alternative<std::exception_ptr>(result) ? VideoFrameTraceOutcome::failed
                                                                                   : VideoFrameTraceOutcome::completed;
        trace->record(VideoFrameTraceStage::decodeComplete, {.token = token, .outcome = outcome});
    }
    // Called with lock_ released, so a completion can call back into the worker, for example
    // pendingCount(), without blocking on itself.
    if (current && completion) completion(std::move(result), finishedAt);
}

// Counts the active lane alone. With three jobs there and two on a retiring lane, this gives 3,
// retiredPendingCount() gives 2 and outstandingCount() gives 5.
std::int64_t ClientVideoDecodeWorker::pendingCount() const {
    std::lock_guard guard(lock_);
    return activeLane_ ? static_cast<std::int64_t>(activeLane_->jobs.size()) : 0;
}

std::int64_t ClientVideoDecodeWorker::retiredPendingCount() const {
    std::lock_guard guard(lock_);
    std::int64_t count = 0;
    for (const auto& lane : lanes_)
        if (lane->retiring) count += static_cast<std::int64_t>(lane->jobs.size());
    return count;
}

std::int64_t ClientVideoDecodeWorker::outstandingCount() const {
    std::lock_guard guard(lock_);
    std::int64_t count = 0;
    for (const auto& lane : lanes_) count += static_cast<std::int64_t>(lane->jobs.size());
    return count;
}

}  // namespace kavri
