/*
 * Declares a bounded, lock-protected measurement of when frames appear on screen, with the plain
 * types it hands out. The owner creates it with a start time, calls record for each presentation,
 * polls progress with the current time so that the watchdog can act, and takes a report at the
 * end. A stop reason, once set, ends recording but not reading. Progress carries the totals, and
 * Report adds the run's identity, the metadata and the single records.
 */
#pragma once

#include "KavriMac/diagnostics/video_frame_trace.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

struct VideoPresentationMeasurementMetadata {
    bool physicalDevice = false;
    std::int64_t screenMaximumFPS = 0;
    std::int64_t requestedFPS = 0;
    std::int64_t activeFPS = 0;
    bool lowPowerMode = false;
    std::int64_t thermalState = 0;
    std::string appVersion;
    std::string appBuild;

    VideoPresentationMeasurementMetadata() = default;
    // `activeFPS` defaults to `requestedFPS`.
    VideoPresentationMeasurementMetadata(bool physicalDevice, std::int64_t screenMaximumFPS, std::int64_t requestedFPS,
                                         bool lowPowerMode, std::int64_t thermalState, std::string appVersion,
                                         std::string appBuild, std::optional<std::int64_t> activeFPS = std::nullopt);
    bool operator==(const VideoPresentationMeasurementMetadata&) const = default;
};

// How steadily decoded frames of one surface and one session generation reach the screen: a
// record per presentation, distinct, duplicate and invalid counts and the longest gap. Stops by
// itself after 60 s of presented frames, at the 75 s watchdog or when full. Any thread.
class VideoPresentationMeasurement {
public:
    // Also the upper limit: a larger requested capacity is reduced to this.
    static constexpr std::int64_t defaultCapacity = 10000;
    // Span between the presented times of the first and the latest distinct frame.
    static constexpr double measuredSeconds = 60;
    // Counted from startedAt on the caller's clock, so it also ends a run in which no frame
    // arrives or the frames stop coming.
    static constexpr double watchdogSeconds = 75;

    // The caller passes what it knows, and a fresh one may come back as duplicate or invalid. Only
    // those that remain fresh count as distinct frames.
    enum class Disposition { fresh, replay, redraw, invisible, duplicate, invalid };
    enum class StopReason {
        durationCompleted,
        watchdog,
        capacityReached,
        cancelled,
        disconnected,
        detached,
        inactive,
        configurationChanged,
        unsupportedTiming,
    };

    struct Record {
        // Has to be finite but is otherwise only stored; gaps and span come from presentedTime.
        double callbackUptime = 0;
        double presentedTime = 0;
        std::optional<VideoFrameTraceToken> token;
        // The decided value, which can differ from the one passed to record.
        Disposition disposition = Disposition::fresh;
        bool operator==(const Record&) const = default;
    };

    struct Progress {
        // Stays 0 until a second distinct frame has been accepted.
        double spanSeconds = 0;
        std::int64_t distinctFrames = 0;
        // Counts fresh calls whose frame was already accepted; a call passed in as duplicate does
        // not raise it.
        std::int64_t duplicates = 0;
        // Covers unusable times under any disposition, and fresh calls with a missing token,
        // another generation or a time that does not rise.
        std::int64_t invalid = 0;
        std::int64_t overflow = 0;
        std::optional<StopReason> stopReason;
        std::optional<double> averageDistinctFPS;
        // Needs two distinct frames. A stall still going on is not included, since a gap is taken
        // when the next frame arrives.
        std::optional<double> longestGapSeconds;
        bool operator==(const Progress&) const = default;
    };

    struct Report {
        std::int64_t schemaVersion = 1;
        std::string measurementScope = "clientPresentationOnly";
        std::string timingSource;
        std::string runID;
        VideoPresentationMeasurementMetadata metadata;
        std::uint64_t sessionGeneration = 0;
        std::int64_t surfaceID = 0;
        Progress progress;
        std::vector<Record> records;
    };

    struct Identity {
        std::uint64_t generation = 0;
        std::uint32_t sequence = 0;
        // Supplies the ordering that std::set needs, by generation and then sequence.
        auto operator<=>(const Identity&) const = default;
    };

    // `capacity` is clamped to 1 ... 10000. A device that is not physical starts stopped.
    VideoPresentationMeasurement(VideoPresentationMeasurementMetadata metadata, std::uint64_t sessionGeneration,
                                 std::int64_t surfaceID, double startedAt, std::int64_t capacity = defaultCapacity);

    void record(std::int64_t surfaceID, std::optional<VideoFrameTraceToken> token, Disposition disposition,
                double presentedTime, double callbackUptime);
    // Sets the stop reason if none is set yet.
    void stop(StopReason reason);
    // Applies the watchdog at `now` (the caller's clock), then answers the progress.
    Progress progress(double now);
    Report report() const;

    const std::string& runID() const { return runID_; }

private:
    Disposition decide(const std::optional<VideoFrameTraceToken>& token, Disposition disposition, double presentedTime,
                       double callbackUptime);
    // Neither this nor decide or snapshotLocked takes lock_. The mutex is not recursive, so call
    // them only with it held.
    void stopLocked(StopReason reason);
    Progress snapshotLocked() const;

    // These members are const, so runID() can return a reference without taking the lock.
    const VideoPresentationMeasurementMetadata metadata_;
    const std::uint64_t sessionGeneration_;
    const std::int64_t surfaceID_;
    const std::string runID_;
    const double startedAt_;
    const std::size_t capacity_;

    // Mutable because report is const and still has to lock.
    mutable std::mutex lock_;
    std::vector<Record> records_;
    // Accepted frames only. Each insertion goes with one stored record, so the set stays within
    // capacity_ too.
    std::set<Identity> identities_;
    std::optional<double> firstTime_;
    std::optional<double> lastTime_;
    std::optional<double> longestGap_;
    std::int64_t distinctFrames_ = 0;
    std::int64_t duplicates_ = 0;
    std::int64_t invalid_ = 0;
    std::int64_t overflow_ = 0;
    // Empty while the run is recording; a value makes record ignore further calls.
    std::optional<StopReason> stopReason_;
};

std::string_view toString(VideoPresentationMeasurement::Disposition disposition);
std::string_view toString(VideoPresentationMeasurement::StopReason reason);

void to_json(nlohmann::ordered_json& json, const VideoPresentationMeasurementMetadata& metadata);
void to_json(nlohmann::ordered_json& json, const VideoPresentationMeasurement::Record& record);
void to_json(nlohmann::ordered_json& json, const VideoPresentationMeasurement::Progress& progress);
void to_json(nlohmann::ordered_json& json, const VideoPresentationMeasurement::Report& report);

}  // namespace kavri
