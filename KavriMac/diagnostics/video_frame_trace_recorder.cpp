/*
 * Keeps the newest trace records in a ring that is allocated once, and copies them out oldest
 * first. Writers, stop and the copying part of snapshot share one lock; the run's identity and
 * settings are fixed at construction and read without it. Once a finish time is set, record
 * ignores further calls, while snapshot and exportData keep working.
 */
#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"

#include "core/uptime.hpp"
#include "core/uuid_text.hpp"

#include <algorithm>
#include <stdexcept>

namespace kavri {

VideoFrameTraceRecorder::VideoFrameTraceRecorder(VideoFrameTraceRole role, std::optional<std::string> runID,
                                                 std::int64_t capacity, bool enabled)
    : role_(role),
      runID_(runID ? std::move(*runID) : uuidText(randomUuid())),
      capacity_(std::clamp<std::int64_t>(capacity, 1, maximumCapacity)),
      enabled_(enabled),
      startedAtUptimeNanoseconds_(now()) {
    if (!isValidRunID(runID_)) throw std::invalid_argument("invalid trace run id");
    // Sized here so that record only assigns to existing slots. A disabled recorder keeps an empty
    // ring, which is why record must return before its modulo by the size.
    if (enabled_) storage_.resize(static_cast<std::size_t>(capacity_));
}

bool VideoFrameTraceRecorder::isValidRunID(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::uint64_t VideoFrameTraceRecorder::now() { return uptimeNanoseconds(); }

void VideoFrameTraceRecorder::record(VideoFrameTraceStage stage, VideoFrameTraceFields fields) {
    if (!enabled_) return;
    // Read before locking, so waiting for another thread does not shift the time.
    std::uint64_t time = fields.at ? *fields.at : now();
    if (fields.queueDepth && *fields.queueDepth < 0) fields.queueDepth = 0;
    std::lock_guard guard(lock_);
    if (finishedAtUptimeNanoseconds_) return;
    storage_[nextIndex_] = VideoFrameTraceRecord{
        nextOrdinal_, time, stage, fields.token, fields.queueDepth, fields.value, fields.aux, fields.outcome};
    ++nextOrdinal_;
    // With 3 slots and 5 records, ordinals 3 and 4 replace 0 and 1; nextIndex_ ends at 2, count_
    // at 3 and overflow_ at 2.
    nextIndex_ = (nextIndex_ + 1) % storage_.size();
    if (count_ < storage_.size())
        ++count_;
    else
        ++overflow_;
}

VideoFrameTraceSnapshot VideoFrameTraceRecorder::snapshot() const {
    VideoFrameTraceSnapshot result;
    {
        std::lock_guard guard(lock_);
        result.records.reserve(count_);
        // In a full ring the next slot to overwrite is the oldest record; before that the oldest
        // is in slot 0. When disabled both sizes are 0 and the loop does not run.
        std::size_t start = count_ == storage_.size() ? nextIndex_ : 0;
        for (std::size_t offset = 0; offset < count_; ++offset) {
            const auto& slot = storage_[(start + offset) % storage_.size()];
            if (slot) result.records.push_back(*slot);
        }
        result.overflow = overflow_;
        result.finishedAtUptimeNanoseconds = finishedAtUptimeNanoseconds_;
    }
    result.sampledAtUptimeNanoseconds = now();
    result.role = role_;
    result.runID = runID_;
    result.enabled = enabled_;
    result.capacity = capacity_;
    result.startedAtUptimeNanoseconds = startedAtUptimeNanoseconds_;
    result.stopped = result.finishedAtUptimeNanoseconds.has_value();
    return result;
}

VideoFrameTraceSnapshot VideoFrameTraceRecorder::stop(std::optional<std::uint64_t> at) {
    std::uint64_t time = at ? *at : now();
    {
        std::lock_guard guard(lock_);
        if (!finishedAtUptimeNanoseconds_) finishedAtUptimeNanoseconds_ = time;
    }
    // Called after the guard's scope has ended, because snapshot takes the same non-recursive
    // mutex.
    return snapshot();
}

std::vector<std::uint8_t> VideoFrameTraceRecorder::exportData() const {
    nlohmann::ordered_json json = snapshot();
    std::string text = json.dump();
    return {text.begin(), text.end()};
}

}  // namespace kavri
