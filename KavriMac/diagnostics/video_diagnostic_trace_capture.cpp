/*
 * Sets up a video trace for an enabled launch and exports it once after a delay. make() builds the
 * recorder and a context describing the run, then schedules the export on a queue. Until then,
 * callers can add details to the context, which a lock shares between them and the export. The
 * export stops the recorder and writes the trace and the context as two files, or tries to leave a
 * failure marker.
 */
#include "KavriMac/diagnostics/video_diagnostic_trace_capture.hpp"

#include "core/asio_queue.hpp"
#include "core/atomic_file.hpp"
#include "platform/workspace/user_folders.hpp"

#include <array>
#include <string_view>

namespace kavri {

namespace {

// None of these keys is among those make() sets, so later updates cannot overwrite the run's
// identity or settings. A new detail must be listed here or it is dropped silently.
constexpr std::array<std::string_view, 17> allowedContextKeys = {
    "deviceModel",   "physicalIPad",  "maximumFramesPerSecond", "requestedFPS",         "activeFPS",
    "width",         "height",        "hardwareDecode",         "appliedAsyncDecode",   "modeMatchesRequest",
    "encodedColor",  "decodedColor",  "displayDiagnostics",     "hostVideoDiagnostics", "connectionGeneration",
    "lowPowerMode",  "thermalState",
};

nlohmann::json bundleVersion(const Bundle& bundle) {
    auto info = bundle.infoDictionary();
    auto version = info ? info->text("CFBundleVersion") : std::nullopt;
    // A missing version is written as null, so the key is present either way.
    return version ? nlohmann::json(*version) : nlohmann::json(nullptr);
}

}  // namespace

std::shared_ptr<VideoDiagnosticTraceCapture> VideoDiagnosticTraceCapture::make(
    const VideoDiagnosticLaunchOptions& options, VideoFrameTraceRole role, std::string launchID, Placement placement) {
    // The run ID is checked before it goes into a file name. Callers must handle the null result,
    // which means that this launch records nothing.
    if (!options.diagnosticsEnabled || !options.traceEnabled || !options.runID ||
        !VideoFrameTraceRecorder::isValidRunID(*options.runID)) {
        return nullptr;
    }
    const std::string& runID = *options.runID;
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(role, runID, options.maxTraceEvents, true);
    auto directory = placement.directory.empty() ? UserFolders::caches() / "Trelmox" : placement.directory;
    // Run ID and role alone tell the files apart, so another export with the same pair and
    // directory uses the same names.
    std::string stem = "video-trace-" + runID + "-" + std::string(toString(role));
    const Bundle& bundle = placement.bundle ? *placement.bundle : Bundle::main();

    nlohmann::json context = {
        {"schemaVersion", 1},
        {"runID", runID},
        {"role", toString(role)},
        {"launchID", std::move(launchID)},
        {"bundleVersion", bundleVersion(bundle)},
        {"compiledDebug", options.compiledDebug},
        {"diagnosticsEnabled", options.diagnosticsEnabled},
        {"configurationState", toString(options.configurationState)},
        {"modeSource", toString(options.modeSource)},
        {"requestedAsyncDecode", options.requestedAsyncDecode},
        {"traceDurationSeconds", 90},
        {"eventClock", "DispatchTime.uptimeNanoseconds"},
        {"presentedValueClock", "MTLDrawable.presentedTime seconds converted to nanoseconds"},
        {"windowServerDisplayValueClock", "mach_absolute_time converted using mach_timebase_info"},
        {"actual120Verified", false},
    };
    std::shared_ptr<VideoDiagnosticTraceCapture> capture(
        new VideoDiagnosticTraceCapture(std::move(recorder), std::move(directory), std::move(stem), std::move(context)));
    capture->queue_ = placement.queue ? std::move(placement.queue)
                                      : std::make_shared<AsioQueue>("orbitlane.kavri.video-trace-export");
    // The task holds a shared pointer, which keeps the capture alive until the export even if the
    // caller lets go of its own.
    capture->queue_->after(placement.delaySeconds, [capture] { capture->exportTrace(); });
    return capture;
}

std::shared_ptr<VideoDiagnosticTraceCapture> VideoDiagnosticTraceCapture::make(
    const VideoDiagnosticLaunchOptions& options, VideoFrameTraceRole role, std::string launchID) {
    return make(options, role, std::move(launchID), Placement{});
}

VideoDiagnosticTraceCapture::VideoDiagnosticTraceCapture(std::shared_ptr<VideoFrameTraceRecorder> recorder,
                                                         std::filesystem::path directory, std::string stem,
                                                         nlohmann::json context)
    : recorder_(std::move(recorder)), directory_(std::move(directory)), stem_(std::move(stem)),
      context_(std::move(context)) {}

void VideoDiagnosticTraceCapture::updateVideoContext(const nlohmann::json& entries) {
    if (!entries.is_object()) return;
    std::lock_guard lock(contextLock_);
    for (const auto& [key, value] : entries.items()) {
        if (std::find(allowedContextKeys.begin(), allowedContextKeys.end(), key) != allowedContextKeys.end()) {
            // A repeated key replaces the earlier value, so the export shows the latest state and
            // not a history.
            context_[key] = value;
        }
    }
}

nlohmann::json VideoDiagnosticTraceCapture::context() const {
    // The copy is made under the lock, so serialising it later does not block updates.
    std::lock_guard lock(contextLock_);
    return context_;
}

void VideoDiagnosticTraceCapture::exportTrace() {
    // Recording stops before any file is written, so the snapshot is complete and disk work adds
    // no events. The ordered type keeps the recorder's key order.
    nlohmann::ordered_json snapshot = recorder_->stop();
    try {
        std::filesystem::create_directories(directory_);
        writeFileAtomically(directory_ / (stem_ + ".json"), snapshot.dump());
        // nlohmann::json keeps its keys sorted by byte.
        writeFileAtomically(directory_ / (stem_ + "-context.json"), context().dump());
        return;
    } catch (const std::exception&) {
        // Falls through to the failure marker; the export is never retried.
    }
    try {
        writeFileAtomically(directory_ / (stem_ + "-export-status.json"), std::string_view(R"({"exportFailed":true})"));
    } catch (const std::exception&) {
        // A failed marker leaves nothing behind, by design.
    }
}

}  // namespace kavri
