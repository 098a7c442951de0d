#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "KavriMac/device/session/video_decoder.hpp"
#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/wire/wire_header.hpp"
#include "core/queue.hpp"

namespace kavri {

enum class ClientVideoDecodeWorkerError { capacityExceeded, inactiveGeneration, recoveryUnavailable };

// What submit throws.
class ClientVideoDecodeWorkerFailure : public std::runtime_error {
public:
    explicit ClientVideoDecodeWorkerFailure(ClientVideoDecodeWorkerError error);
    ClientVideoDecodeWorkerError error() const { return error_; }

private:
    ClientVideoDecodeWorkerError error_;
};

struct ClientVideoDecodeOutput {
    DecodedVideoFrame frame;
    std::optional<std::int32_t> realTimePropertyStatus;
    std::optional<std::int32_t> realTimeQueryStatus;
    std::optional<bool> usesRealTime;
};

using ClientVideoDecodeResult = std::variant<ClientVideoDecodeOutput, std::exception_ptr>;

// The device's video decoding off the session queue: two lanes, each a serial queue with its own
// decoders, of which at most one serves the session's current generation. A new generation takes
// the free lane at once while the old one cancels its decoders and drops its jobs on its own
// queue; late work of a retired generation never reaches the session.
//
// Every operation may be called from any thread. Completions and submission reports run on the
// lane's queue.
class ClientVideoDecodeWorker : public std::enable_shared_from_this<ClientVideoDecodeWorker> {
public:
    using SynchronousDecode = std::function<std::shared_ptr<PixelBuffer>(
        VideoDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t timestamp,
        std::optional<VideoFrameTraceToken> token)>;
    using AsynchronousDecode =
        std::function<void(VideoDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t timestamp,
                           std::optional<VideoFrameTraceToken> token, VideoDecoder::Completion completion)>;
    using SubmissionReturned = std::function<void(double seconds)>;
    using Completion = std::function<void(ClientVideoDecodeResult result, double finishedAt)>;
    using LaneQueueFactory = std::function<std::shared_ptr<Queue>()>;

    static constexpr std::int64_t capacity = 16;
    static constexpr std::size_t laneLimit = 2;

    static SynchronousDecode defaultSynchronousDecode();
    static AsynchronousDecode defaultAsynchronousDecode();

    // `makeLaneQueue` makes each lane's serial queue; `clock` is the uptime completions report.
    static std::shared_ptr<ClientVideoDecodeWorker> make(SynchronousDecode synchronousDecode,
                                                         AsynchronousDecode asynchronousDecode,
                                                         std::int64_t capacity, LaneQueueFactory makeLaneQueue,
                                                         std::function<double()> clock);

    void activate(std::uint64_t generation);
    void invalidate();
    // Throws ClientVideoDecodeWorkerFailure.
    void submit(std::vector<std::uint8_t> data, const WireHeader& header, std::uint64_t generation, bool requiresHardware,
                bool asynchronous, std::shared_ptr<VideoFrameTraceRecorder> trace,
                std::optional<VideoFrameTraceToken> token, SubmissionReturned onSubmissionReturned,
                Completion completion);

    std::int64_t pendingCount() const;
    std::int64_t retiredPendingCount() const;
    std::int64_t outstandingCount() const;
    std::int64_t maximumPending() const { return maximumPending_; }

private:
    struct Job;
    struct Lane;

    ClientVideoDecodeWorker(SynchronousDecode synchronousDecode, AsynchronousDecode asynchronousDecode,
                            std::int64_t capacity, std::function<double()> clock);

    void retireActiveLane();  // under lock_
    bool isCurrent(const Lane& lane, const Job& job) const;  // under lock_
    void run(const std::shared_ptr<Lane>& lane, const std::shared_ptr<Job>& job, std::vector<std::uint8_t> data,
             const WireHeader& header, bool requiresHardware, bool asynchronous,
             const std::shared_ptr<VideoFrameTraceRecorder>& trace, std::optional<VideoFrameTraceToken> token,
             const SubmissionReturned& onSubmissionReturned, const Completion& completion);
    void deliver(Lane& lane, const std::shared_ptr<Job>& job, ClientVideoDecodeResult result, double finishedAt,
                 const std::shared_ptr<VideoFrameTraceRecorder>& trace, std::optional<VideoFrameTraceToken> token,
                 const Completion& completion);

    std::vector<std::shared_ptr<Lane>> lanes_;
    mutable std::mutex lock_;
    std::optional<std::uint64_t> activeGeneration_;
    std::shared_ptr<Lane> activeLane_;
    const SynchronousDecode synchronousDecode_;
    const AsynchronousDecode asynchronousDecode_;
    const std::int64_t maximumPending_;
    const std::function<double()> clock_;
};

}  // namespace kavri
