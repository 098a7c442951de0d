/*
 * Judges the screen presentations of one surface and session and sums them up as progress and a
 * report. record passes each accepted call through decide, which sorts it, updates the counters
 * and may end the run; the result is then stored with its times. Everything that changes sits
 * behind one lock, and the methods ending in Locked, like decide, expect the caller to hold it.
 * The first stop reason is final: after it, record ignores calls, while progress and report still
 * answer.
 */
#include "KavriMac/diagnostics/video_presentation_measurement.hpp"

#include "core/uuid_text.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {

using Measurement = VideoPresentationMeasurement;

VideoPresentationMeasurementMetadata::VideoPresentationMeasurementMetadata(
    bool physicalDevice, std::int64_t screenMaximumFPS, std::int64_t requestedFPS, bool lowPowerMode,
    std::int64_t thermalState, std::string appVersion, std::string appBuild, std::optional<std::int64_t> activeFPS)
    : physicalDevice(physicalDevice), screenMaximumFPS(screenMaximumFPS), requestedFPS(requestedFPS),
      activeFPS(activeFPS.value_or(requestedFPS)), lowPowerMode(lowPowerMode), thermalState(thermalState),
      appVersion(std::move(appVersion)), appBuild(std::move(appBuild)) {}

Measurement::VideoPresentationMeasurement(VideoPresentationMeasurementMetadata metadata,
                                          std::uint64_t sessionGeneration, std::int64_t surfaceID, double startedAt,
                                          std::int64_t capacity)
    : metadata_(std::move(metadata)), sessionGeneration_(sessionGeneration), surfaceID_(surfaceID),
      runID_(uuidText(randomUuid())), startedAt_(startedAt),
      capacity_(static_cast<std::size_t>(std::clamp<std::int64_t>(capacity, 1, defaultCapacity))) {
    // Reserves the full capacity up front, so storing a record does not reallocate the vector
    // while the lock is held.
    records_.reserve(capacity_);
    // With the reason set from the start, record drops each call and the counts stay at zero, yet
    // a report can still be made.
    if (!metadata_.physicalDevice) stopReason_ = StopReason::unsupportedTiming;
}

void Measurement::stopLocked(StopReason reason) {
    // The first reason wins, so a later cancel or disconnect cannot hide that the run had already
    // completed.
    if (!stopReason_) stopReason_ = reason;
}

void Measurement::stop(StopReason reason) {
    std::lock_guard lock(lock_);
    stopLocked(reason);
}

Measurement::Disposition Measurement::decide(const std::optional<VideoFrameTraceToken>& token,
                                             Disposition disposition, double presentedTime, double callbackUptime) {
    // Checked before the disposition, so a replay or redraw with unusable times also counts as
    // invalid. Metal gives a presented time of 0 for a drawable that was not shown.
    if (!std::isfinite(presentedTime) || !(presentedTime > 0) || !std::isfinite(callbackUptime)) {
        ++invalid_;
        return Disposition::invalid;
    }
    // Other dispositions go into the record as given and touch neither the counters nor the
    // measured span.
    if (disposition != Disposition::fresh) return disposition;
    if (!token || token->generation != sessionGeneration_) {
        ++invalid_;
        return Disposition::invalid;
    }
    // The source timestamp is left out: two tokens with the same generation and sequence are one
    // frame even if their timestamps differ.
    Identity identity{token->generation, token->sequence};
    if (identities_.count(identity) != 0) {
        ++duplicates_;
        return Disposition::duplicate;
    }
    // Comes after the duplicate check, so a repeated frame with an old time counts as a duplicate.
    // A new frame refused here is not remembered and can still count later with a newer time.
    if (lastTime_ && presentedTime <= *lastTime_) {
        ++invalid_;
        return Disposition::invalid;
    }
    identities_.insert(identity);
    ++distinctFrames_;
    // Has to run before lastTime_ is replaced. Frames at 10.0, 10.5 and 12.0 give gaps of 0.5 and
    // 1.5, so 1.5 is kept; the first frame gives no gap.
    if (lastTime_) longestGap_ = std::max(longestGap_.value_or(0), presentedTime - *lastTime_);
    if (!firstTime_) firstTime_ = presentedTime;
    lastTime_ = presentedTime;
    // Measured from the first distinct frame, not from startedAt_. If that was at 10, a frame at
    // 69 goes on and one at 70 ends the run, itself still counted.
    if (presentedTime - *firstTime_ >= measuredSeconds) stopLocked(StopReason::durationCompleted);
    return Disposition::fresh;
}

void Measurement::record(std::int64_t surfaceID, std::optional<VideoFrameTraceToken> token, Disposition disposition,
                         double presentedTime, double callbackUptime) {
    std::lock_guard lock(lock_);
    // Calls after the stop or for another surface vanish without being counted anywhere.
    if (stopReason_ || surfaceID != surfaceID_) return;
    // Filling the last slot does not stop the run; the next call does. With capacity 2 the third
    // call sets overflow_ to 1, and the stop keeps it from rising further.
    if (records_.size() >= capacity_) {
        ++overflow_;
        stopLocked(StopReason::capacityReached);
        return;
    }
    Disposition decided = decide(token, disposition, presentedTime, callbackUptime);
    // Stored even when decide has just ended the run, so the closing frame is in the records.
    // Non-finite times become 0 because JSON has no number for them.
    records_.push_back({std::isfinite(callbackUptime) ? callbackUptime : 0,
                        std::isfinite(presentedTime) ? presentedTime : 0, token, decided});
}

Measurement::Progress Measurement::snapshotLocked() const {
    Progress progress;
    double span = lastTime_.value_or(0) - firstTime_.value_or(0);
    progress.spanSeconds = (std::isnan(span) || span < 0) ? 0 : span;
    if (progress.spanSeconds > 0) {
        // Counts intervals, not frames: 121 distinct frames over 2 s make 120 intervals, so 60
        // FPS. A single frame has no span and gets no average.
        double average = static_cast<double>(std::max<std::int64_t>(distinctFrames_ - 1, 0)) / progress.spanSeconds;
        if (std::isfinite(average)) progress.averageDistinctFPS = average;
    }
    progress.longestGapSeconds = longestGap_;
    progress.distinctFrames = distinctFrames_;
    progress.duplicates = duplicates_;
    progress.invalid = invalid_;
    progress.overflow = overflow_;
    progress.stopReason = stopReason_;
    return progress;
}

Measurement::Progress Measurement::progress(double now) {
    std::lock_guard lock(lock_);
    // The watchdog acts only here; record and report do not check it. With a start at 100, a call
    // at 175 stops the run unless it already has a reason.
    if (!stopReason_ && now - startedAt_ >= watchdogSeconds) stopLocked(StopReason::watchdog);
    return snapshotLocked();
}

Measurement::Report Measurement::report() const {
    Report report;
    {
        std::lock_guard lock(lock_);
        report.runID = runID_;
        report.metadata = metadata_;
        report.sessionGeneration = sessionGeneration_;
        report.surfaceID = surfaceID_;
        report.progress = snapshotLocked();
        // Copied under the same lock as the progress, so the counts and the records describe the
        // same moment.
        report.records = records_;
    }
    report.timingSource = report.metadata.physicalDevice ? "MTLDrawable.presentedTime" : "unavailable";
    return report;
}

std::string_view toString(Measurement::Disposition disposition) {
    using D = Measurement::Disposition;
    switch (disposition) {
    case D::fresh: return "fresh";
    case D::replay: return "replay";
    case D::redraw: return "redraw";
    case D::invisible: return "invisible";
    case D::duplicate: return "duplicate";
    case D::invalid: return "invalid";
    }
    // The switch has no default, so compilers can warn about an enumerator without a case; this
    // line answers for values outside the enum.
    return "invalid";
}

std::string_view toString(Measurement::StopReason reason) {
    using R = Measurement::StopReason;
    switch (reason) {
    case R::durationCompleted: return "durationCompleted";
    case R::watchdog: return "watchdog";
    case R::capacityReached: return "capacityReached";
    case R::cancelled: return "cancelled";
    case R::disconnected: return "disconnected";
    case R::detached: return "detached";
    case R::inactive: return "inactive";
    case R::configurationChanged: return "configurationChanged";
    case R::unsupportedTiming: return "unsupportedTiming";
    }
    return "cancelled";
}

void to_json(nlohmann::ordered_json& json, const VideoPresentationMeasurementMetadata& metadata) {
    // A braced list of pairs that each start with a string becomes a JSON object, with its keys in
    // the order written.
    json = {{"physicalDevice", metadata.physicalDevice}, {"screenMaximumFPS", metadata.screenMaximumFPS},
            {"requestedFPS", metadata.requestedFPS},     {"activeFPS", metadata.activeFPS},
            {"lowPowerMode", metadata.lowPowerMode},     {"thermalState", metadata.thermalState},
            {"appVersion", metadata.appVersion},         {"appBuild", metadata.appBuild}};
}

void to_json(nlohmann::ordered_json& json, const Measurement::Record& record) {
    json = {{"callbackUptime", record.callbackUptime}, {"presentedTime", record.presentedTime}};
    if (record.token) json["token"] = *record.token;
    json["disposition"] = toString(record.disposition);
}

void to_json(nlohmann::ordered_json& json, const Measurement::Progress& progress) {
    json = {{"spanSeconds", progress.spanSeconds}, {"distinctFrames", progress.distinctFrames},
            {"duplicates", progress.duplicates},   {"invalid", progress.invalid},
            {"overflow", progress.overflow}};
    // Without a reason the key is absent, which tells a reader that the run was still going.
    if (progress.stopReason) json["stopReason"] = toString(*progress.stopReason);
    if (progress.averageDistinctFPS) json["averageDistinctFPS"] = *progress.averageDistinctFPS;
    if (progress.longestGapSeconds) json["longestGapSeconds"] = *progress.longestGapSeconds;
}

void to_json(nlohmann::ordered_json& json, const Measurement::Report& report) {
    // The nested metadata, progress and records convert through the overloads above; an empty
    // record list becomes an empty array.
    json = {{"schemaVersion", report.schemaVersion},
            {"measurementScope", report.measurementScope},
            {"timingSource", report.timingSource},
            {"runID", report.runID},
            {"metadata", report.metadata},
            {"sessionGeneration", report.sessionGeneration},
            {"surfaceID", report.surfaceID},
            {"progress", report.progress},
            {"records", report.records}};
}

}  // namespace kavri
