#pragma once

#include "KavriMac/diagnostics/video_diagnostic_launch_options.hpp"
#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "core/queue.hpp"
#include "platform/bundle/bundle.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kavri {

// One diagnostic run on one side: it owns the run's enabled recorder and a small context, and
// some time after it is made writes the recorder's snapshot and the context into the caches
// folder, or a failure marker. The scheduled export holds the capture, so it always runs.
class VideoDiagnosticTraceCapture : public std::enable_shared_from_this<VideoDiagnosticTraceCapture> {
public:
    static constexpr double traceDurationSeconds = 90;

    // Where and when the export happens; tests shorten the wait and pick the folder.
    struct Placement {
        std::shared_ptr<Queue> queue;         // default: "orbitlane.kavri.video-trace-export"
        double delaySeconds = traceDurationSeconds;
        std::filesystem::path directory;      // default: the user's caches folder + "Trelmox"
        const Bundle* bundle = nullptr;       // default: the main bundle (must outlive the capture)
    };

    // None unless diagnostics and tracing are both on and the run id is valid.
    static std::shared_ptr<VideoDiagnosticTraceCapture> make(const VideoDiagnosticLaunchOptions& options,
                                                             VideoFrameTraceRole role, std::string launchID,
                                                             Placement placement);
    static std::shared_ptr<VideoDiagnosticTraceCapture> make(const VideoDiagnosticLaunchOptions& options,
                                                             VideoFrameTraceRole role, std::string launchID);

    const std::shared_ptr<VideoFrameTraceRecorder>& recorder() const { return recorder_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::string& stem() const { return stem_; }

    // Copies the entries whose keys are allowed into the context; others are ignored. Any thread.
    void updateVideoContext(const nlohmann::json& entries);
    nlohmann::json context() const;

private:
    VideoDiagnosticTraceCapture(std::shared_ptr<VideoFrameTraceRecorder> recorder, std::filesystem::path directory,
                                std::string stem, nlohmann::json context);
    void exportTrace();

    std::shared_ptr<VideoFrameTraceRecorder> recorder_;
    std::shared_ptr<Queue> queue_;
    std::filesystem::path directory_;
    std::string stem_;
    mutable std::mutex contextLock_;
    nlohmann::json context_;
};

}  // namespace kavri
