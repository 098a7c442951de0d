/*
 * Turns the trace enums into text and back, and writes tokens, records and snapshots as JSON. The
 * value of a stage or outcome is its index in a name table, so toString is an array access and
 * parsing scans the same table. The to_json overloads nest: a snapshot converts its records, and a
 * record converts its token. Optional members without a value get no key instead of a null.
 */
#include "KavriMac/diagnostics/video_frame_trace.hpp"

#include <array>

namespace kavri {
namespace {

// Entry n is the text of the enumerator with value n, so adding, removing or moving a stage needs
// the same change here at the same position.
constexpr std::array<std::string_view, 41> stageNames = {
    "captureArrival", "captureAccepted", "captureDropped", "sourceMarkerObserved", "sourceDisplayTime",
    "sourcePTS", "encodeSubmit", "encodeCallReturned", "encodeCallback", "hostEncoderDelivery",
    "sendCall", "transportSubmitted", "transportProcessed", "transportRejected", "transportFailed",
    "transportClosed", "receiveComplete", "decodeSubmit", "decodeCallReturned", "decodeCallback",
    "decodeComplete", "decodeQueued", "decodedDelivery", "acknowledgementRequested", "acknowledgementSent",
    "acknowledgementReceived", "surfaceAdmission", "surfaceDropped", "renderStart", "commandCommitted",
    "gpuCompleted", "drawablePresented", "displayTick", "drawableRequested", "drawableAcquired",
    "gpuStarted", "mainDeliveryDropped", "inputQueueWait", "inputSendDuration", "inputApplyDuration",
    "hostCadenceTick",
};

constexpr std::array<std::string_view, 25> outcomeNames = {
    "success", "error", "completed", "failed", "closed", "unauthenticated", "invalidPayload",
    "frameLimit", "inFlightLimit", "captureNotReady", "invalidDimensions", "replaced", "cleared",
    "detached", "invalidSample", "noSurface", "replay", "staleGeneration", "noDrawable", "skipped",
    "refresh", "captured", "fifoMapping", "identityMismatch", "decoderDropped",
};

// Compares counts only: hostCadenceTick has value 40 and the table has 41 entries. Swapped names
// still compile, and an enumerator added after the last one has to take its place in this check.
static_assert(static_cast<std::size_t>(VideoFrameTraceStage::hostCadenceTick) + 1 == stageNames.size());
static_assert(static_cast<std::size_t>(VideoFrameTraceOutcome::decoderDropped) + 1 == outcomeNames.size());

template <typename Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::string_view, N>& names, std::string_view text) {
    // The match is exact and case-sensitive: "captureArrival" gives index 0, "capturearrival" runs
    // through the table and gives nullopt.
    for (std::size_t index = 0; index < N; ++index)
        if (names[index] == text) return static_cast<Enum>(index);
    return std::nullopt;
}

}  // namespace

std::string_view toString(VideoFrameTraceRole role) { return role == VideoFrameTraceRole::host ? "host" : "client"; }
// There is no range check: the stage must be a declared enumerator, because a number cast from
// elsewhere would index past the table.
std::string_view toString(VideoFrameTraceStage stage) { return stageNames[static_cast<std::size_t>(stage)]; }
std::string_view toString(VideoFrameTraceOutcome outcome) { return outcomeNames[static_cast<std::size_t>(outcome)]; }

std::optional<VideoFrameTraceRole> videoFrameTraceRoleFromString(std::string_view text) {
    if (text == "host") return VideoFrameTraceRole::host;
    if (text == "client") return VideoFrameTraceRole::client;
    return std::nullopt;
}
std::optional<VideoFrameTraceStage> videoFrameTraceStageFromString(std::string_view text) {
    return lookup<VideoFrameTraceStage>(stageNames, text);
}
std::optional<VideoFrameTraceOutcome> videoFrameTraceOutcomeFromString(std::string_view text) {
    return lookup<VideoFrameTraceOutcome>(outcomeNames, text);
}

void to_json(nlohmann::ordered_json& json, const VideoFrameTraceToken& token) {
    // Drops whatever json held before; ordered_json then keeps the keys in the order in which they
    // are added below.
    json = nlohmann::ordered_json::object();
    json["generation"] = token.generation;
    json["sequence"] = token.sequence;
    json["sourceTimestamp"] = token.sourceTimestamp;
}

void to_json(nlohmann::ordered_json& json, const VideoFrameTraceRecord& record) {
    json = nlohmann::ordered_json::object();
    json["ordinal"] = record.ordinal;
    json["atUptimeNanoseconds"] = record.atUptimeNanoseconds;
    // Written as text because the JSON library would turn a bare enum into its number.
    json["stage"] = toString(record.stage);
    if (record.token) json["token"] = *record.token;
    if (record.queueDepth) json["queueDepth"] = *record.queueDepth;
    if (record.value) json["value"] = *record.value;
    if (record.aux) json["aux"] = *record.aux;
    if (record.outcome) json["outcome"] = toString(*record.outcome);
}

void to_json(nlohmann::ordered_json& json, const VideoFrameTraceSnapshot& snapshot) {
    json = nlohmann::ordered_json::object();
    json["schemaVersion"] = snapshot.schemaVersion;
    json["clock"] = snapshot.clock;
    json["role"] = toString(snapshot.role);
    json["runID"] = snapshot.runID;
    json["enabled"] = snapshot.enabled;
    json["capacity"] = snapshot.capacity;
    json["overflow"] = snapshot.overflow;
    json["startedAtUptimeNanoseconds"] = snapshot.startedAtUptimeNanoseconds;
    json["sampledAtUptimeNanoseconds"] = snapshot.sampledAtUptimeNanoseconds;
    if (snapshot.finishedAtUptimeNanoseconds) json["finishedAtUptimeNanoseconds"] = *snapshot.finishedAtUptimeNanoseconds;
    json["stopped"] = snapshot.stopped;
    // Set before the loop so that a snapshot without records still carries an empty array;
    // push_back alone would not create the key.
    json["records"] = nlohmann::ordered_json::array();
    for (const auto& record : snapshot.records) json["records"].push_back(record);
}

}  // namespace kavri
