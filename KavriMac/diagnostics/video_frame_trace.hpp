/*
 * Defines the data a video trace is made of and its conversions to text and JSON. A snapshot
 * describes one run and holds its records; a record puts one stage at an uptime and may add the
 * frame's token, some numbers and an outcome. The recorder fills these types and the to_json
 * functions write them out. Stage and outcome values count from 0 and index name tables, so the
 * order of the enumerators matters as much as their names.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

enum class VideoFrameTraceRole { host, client };

// The stages in their declared order; the raw text of each is its name.
enum class VideoFrameTraceStage {
    captureArrival,
    captureAccepted,
    captureDropped,
    sourceMarkerObserved,
    sourceDisplayTime,
    sourcePTS,
    encodeSubmit,
    encodeCallReturned,
    encodeCallback,
    hostEncoderDelivery,
    sendCall,
    transportSubmitted,
    transportProcessed,
    transportRejected,
    transportFailed,
    transportClosed,
    receiveComplete,
    decodeSubmit,
    decodeCallReturned,
    decodeCallback,
    decodeComplete,
    decodeQueued,
    decodedDelivery,
    acknowledgementRequested,
    acknowledgementSent,
    acknowledgementReceived,
    surfaceAdmission,
    surfaceDropped,
    renderStart,
    commandCommitted,
    gpuCompleted,
    drawablePresented,
    displayTick,
    drawableRequested,
    drawableAcquired,
    gpuStarted,
    mainDeliveryDropped,
    inputQueueWait,
    inputSendDuration,
    inputApplyDuration,
    // Has to stay last: a compile-time check takes this value plus one as the number of stage
    // names.
    hostCadenceTick,
};

enum class VideoFrameTraceOutcome {
    success,
    error,
    completed,
    failed,
    closed,
    unauthenticated,
    invalidPayload,
    frameLimit,
    inFlightLimit,
    captureNotReady,
    invalidDimensions,
    replaced,
    cleared,
    detached,
    invalidSample,
    noSurface,
    replay,
    staleGeneration,
    noDrawable,
    skipped,
    refresh,
    captured,
    fifoMapping,
    identityMismatch,
    // Has to stay last, as the outcome table's size is checked against it.
    decoderDropped,
};

std::string_view toString(VideoFrameTraceRole role);
std::string_view toString(VideoFrameTraceStage stage);
std::string_view toString(VideoFrameTraceOutcome outcome);
// Each parser accepts exactly the texts its toString produces and answers nullopt for others.
std::optional<VideoFrameTraceRole> videoFrameTraceRoleFromString(std::string_view text);
std::optional<VideoFrameTraceStage> videoFrameTraceStageFromString(std::string_view text);
std::optional<VideoFrameTraceOutcome> videoFrameTraceOutcomeFromString(std::string_view text);

// The identity of one traced video frame.
struct VideoFrameTraceToken {
    std::uint64_t generation = 0;
    std::uint32_t sequence = 0;
    std::uint64_t sourceTimestamp = 0;  // nanoseconds; 0 when unknown

    bool operator==(const VideoFrameTraceToken&) const = default;
};

struct VideoFrameTraceRecord {
    // Position in everything the recorder stored, from 0. After 5 records in a ring of 3 the
    // snapshot holds ordinals 2, 3 and 4, and the first one equals overflow.
    std::uint64_t ordinal = 0;
    // May run backwards between neighbouring ordinals, since the time is read before the
    // recorder's lock is taken or comes from the caller.
    std::uint64_t atUptimeNanoseconds = 0;
    VideoFrameTraceStage stage = VideoFrameTraceStage::captureArrival;
    std::optional<VideoFrameTraceToken> token;
    std::optional<std::int64_t> queueDepth;  // never negative
    std::optional<std::int64_t> value;
    std::optional<std::int64_t> aux;
    std::optional<VideoFrameTraceOutcome> outcome;

    bool operator==(const VideoFrameTraceRecord&) const = default;
};

struct VideoFrameTraceSnapshot {
    std::int64_t schemaVersion = 1;
    std::string clock = "deviceUptimeNanoseconds";
    VideoFrameTraceRole role = VideoFrameTraceRole::host;
    std::string runID;
    bool enabled = false;
    std::int64_t capacity = 0;
    // Counts records overwritten by newer ones; calls ignored after a stop are not included.
    std::uint64_t overflow = 0;
    std::uint64_t startedAtUptimeNanoseconds = 0;
    std::uint64_t sampledAtUptimeNanoseconds = 0;
    std::optional<std::uint64_t> finishedAtUptimeNanoseconds;
    // In the recorder's snapshots this is true exactly when finishedAtUptimeNanoseconds has a
    // value.
    bool stopped = false;
    std::vector<VideoFrameTraceRecord> records;

    bool operator==(const VideoFrameTraceSnapshot&) const = default;
};

// JSON in field order; fields without a value are left out.
void to_json(nlohmann::ordered_json& json, const VideoFrameTraceToken& token);
void to_json(nlohmann::ordered_json& json, const VideoFrameTraceRecord& record);
void to_json(nlohmann::ordered_json& json, const VideoFrameTraceSnapshot& snapshot);

}  // namespace kavri
