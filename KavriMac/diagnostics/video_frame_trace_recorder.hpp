#pragma once

#include "KavriMac/diagnostics/video_frame_trace.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// What a record carries besides its stage; callers name the fields they have.
struct VideoFrameTraceFields {
    std::optional<VideoFrameTraceToken> token = std::nullopt;
    std::optional<std::uint64_t> at = std::nullopt;  // now() when absent
    std::optional<std::int64_t> queueDepth = std::nullopt;  // a negative depth is kept as 0
    std::optional<std::int64_t> value = std::nullopt;
    std::optional<std::int64_t> aux = std::nullopt;
    std::optional<VideoFrameTraceOutcome> outcome = std::nullopt;
};

// A fixed-capacity ring of trace records behind one lock. Hooks may be called from any thread;
// a disabled recorder returns before locking, and recording allocates nothing.
class VideoFrameTraceRecorder {
public:
    static constexpr std::int64_t defaultCapacity = 120000;
    static constexpr std::int64_t maximumCapacity = 200000;

    // Without a `runID` the recorder takes a new upper-case UUID text. Throws
    // std::invalid_argument for a run id that fails isValidRunID, the empty one included:
    // callers only ever pass checked ones.
    explicit VideoFrameTraceRecorder(VideoFrameTraceRole role, std::optional<std::string> runID = std::nullopt,
                                     std::int64_t capacity = defaultCapacity, bool enabled = false);

    static bool isValidRunID(std::string_view text);
    // Monotonic uptime in nanoseconds.
    static std::uint64_t now();

    VideoFrameTraceRole role() const { return role_; }
    const std::string& runID() const { return runID_; }
    std::int64_t capacity() const { return capacity_; }
    bool isEnabled() const { return enabled_; }

    void record(VideoFrameTraceStage stage, VideoFrameTraceFields fields = {});

    VideoFrameTraceSnapshot snapshot() const;
    // Stops recording for good; a second stop keeps the first time.
    VideoFrameTraceSnapshot stop(std::optional<std::uint64_t> at = std::nullopt);
    // Compact JSON of snapshot().
    std::vector<std::uint8_t> exportData() const;

private:
    VideoFrameTraceRole role_;
    std::string runID_;
    std::int64_t capacity_;
    bool enabled_;
    std::uint64_t startedAtUptimeNanoseconds_;

    mutable std::mutex lock_;
    std::vector<std::optional<VideoFrameTraceRecord>> storage_;
    std::size_t nextIndex_ = 0;
    std::size_t count_ = 0;
    std::uint64_t nextOrdinal_ = 0;
    std::uint64_t overflow_ = 0;
    std::optional<std::uint64_t> finishedAtUptimeNanoseconds_;
};

}  // namespace kavri
