/*
 * Tests a capture that records video frame events and writes them to a folder 90 seconds after it
 * was made. The factory returns nothing unless the options allow tracing; otherwise it schedules
 * the export on a queue, which also keeps the capture alive until then. A manual queue stands in
 * for time, so the tests decide when the export runs and then read the trace, context or failure
 * marker from disk. The placement supplies the queue, folder and bundle, and is adjusted before
 * the capture is made.
 */
#include "KavriMac/diagnostics/video_diagnostic_trace_capture.hpp"

#include "core/manual_queue.hpp"
#include "platform/workspace/user_folders.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kavri {
namespace {

// Options that pass the factory's checks; a test turns off one condition at a time. The limit of
// 50 shows up later as the recorder's capacity.
VideoDiagnosticLaunchOptions tracing(std::optional<std::string> runID = "R1") {
    VideoDiagnosticLaunchOptions options;
    options.diagnosticsEnabled = true;
    options.traceEnabled = true;
    options.runID = std::move(runID);
    options.maxTraceEvents = 50;
    return options;
}

// A missing file reads as empty text.
std::string read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

class TraceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "bundle" / "Contents");
        // Built here because it refers to a folder that the line above has just created. The
        // placement holds a plain pointer to it, so the fixture has to keep it until the exports
        // have run.
        bundle.emplace(root / "bundle");
        placement.queue = queue;
        placement.directory = root / "Caches" / "Trelmox";
        placement.bundle = &*bundle;
    }
    void TearDown() override {
        // Runs while the folder, the bundle and the queue still exist, since members are destroyed
        // after TearDown.
        queue->advance(90);  // every scheduled export runs and lets its capture go
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // With an error code, a folder that does not exist yet gives an empty list instead of an
        // exception.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(placement.directory, error)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    const testing::TemporaryFolder temporary{"kavri-trace-capture"};
    const std::filesystem::path root = temporary.path();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::optional<FolderBundle> bundle;
    VideoDiagnosticTraceCapture::Placement placement;
};

TEST_F(TraceCaptureTest, NoCaptureUnlessDiagnosticsAndTracingAreOnWithAValidRunID) {
    auto tracingOff = tracing();
    tracingOff.traceEnabled = false;
    auto diagnosticsOff = tracing();
    diagnosticsOff.diagnosticsEnabled = false;
    for (const auto& options : {tracingOff, diagnosticsOff, tracing(std::nullopt), tracing("a/b"), tracing("")}) {
        EXPECT_EQ(VideoDiagnosticTraceCapture::make(options, VideoFrameTraceRole::host, "L1", placement), nullptr);
    }
    // A refused capture must not leave an export waiting either.
    EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(TraceCaptureTest, ExportsTheTraceAndSortedContextAfterNinetySeconds) {
    auto capture = VideoDiagnosticTraceCapture::make(tracing(), VideoFrameTraceRole::host, "L1", placement);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->stem(), "video-trace-R1-host");
    EXPECT_TRUE(capture->recorder()->isEnabled());
    EXPECT_EQ(capture->recorder()->capacity(), 50);
    capture->recorder()->record(VideoFrameTraceStage::captureArrival,
                                {.token = VideoFrameTraceToken{1, 0, 0}, .at = 10});
    // Two known keys and one unknown; the unknown one must not reach the file.
    capture->updateVideoContext({{"width", 1920}, {"thermalState", 2}, {"secret", "no"}});
    std::weak_ptr<VideoDiagnosticTraceCapture> weak = capture;
    capture.reset();  // the scheduled export keeps it

    queue->advance(89.9);
    EXPECT_TRUE(files().empty());
    ASSERT_FALSE(weak.expired());
    // The temporary shared pointer ends with this statement. A named one would keep the capture
    // alive and make the expired check after the export fail.
    weak.lock()->recorder()->record(VideoFrameTraceStage::captureArrival,
                                    {.token = VideoFrameTraceToken{1, 1, 0}, .at = 11});
    // Completes the 90 seconds. The trace then holds both records, including the one added at
    // 89.9, so its content is collected at export time and not when the export was scheduled.
    queue->advance(0.1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(files(), (std::vector<std::string>{"video-trace-R1-host-context.json", "video-trace-R1-host.json"}));

    auto trace = nlohmann::json::parse(read(placement.directory / "video-trace-R1-host.json"));
    EXPECT_EQ(trace["records"].size(), 2u);
    auto contextText = read(placement.directory / "video-trace-R1-host-context.json");
    auto context = nlohmann::ordered_json::parse(contextText);
    std::vector<std::string> keys;
    for (const auto& item : context.items()) keys.push_back(item.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.size(), 17u);
    EXPECT_EQ(context["width"], 1920);
    EXPECT_EQ(context["thermalState"], 2);
    EXPECT_FALSE(context.contains("secret"));
    // The bundle folder has no Info.plist in this test, so the key is present with a null value.
    EXPECT_TRUE(context["bundleVersion"].is_null());
    EXPECT_EQ(context["role"], "host");
    EXPECT_EQ(context["launchID"], "L1");
    EXPECT_EQ(context["configurationState"], "disabled");
    EXPECT_EQ(context["traceDurationSeconds"], 90);
    // "MTLDrawable.presentedTime" has 25 characters, so the first space in the file is the one
    // inside this value. Indented or spaced JSON would have one earlier.
    EXPECT_EQ(contextText.find(' '), contextText.find("MTLDrawable.presentedTime seconds") + 25);
}

TEST_F(TraceCaptureTest, RecordsAfterTheExportAreDropped) {
    auto capture = VideoDiagnosticTraceCapture::make(tracing(), VideoFrameTraceRole::client, "L1", placement);
    // The capture is still held here, unlike in the test above, so its recorder can be used after
    // the export.
    queue->advance(90);
    capture->recorder()->record(VideoFrameTraceStage::captureArrival,
                                {.token = VideoFrameTraceToken{1, 0, 0}, .at = 10});
    EXPECT_TRUE(capture->recorder()->snapshot().records.empty());
    auto trace = nlohmann::json::parse(read(placement.directory / "video-trace-R1-client.json"));
    EXPECT_TRUE(trace["records"].empty());
}

TEST_F(TraceCaptureTest, TheBundleVersionComesFromTheInformationDictionary) {
    // The bundle object was already built in SetUp, so the version has to be read from disk later
    // than that.
    std::ofstream(root / "bundle" / "Contents" / "Info.plist")
        << PropertyList::xmlDictionary({{"CFBundleVersion", "42"}});
    auto capture = VideoDiagnosticTraceCapture::make(tracing(), VideoFrameTraceRole::host, "L1", placement);
    EXPECT_EQ(capture->context()["bundleVersion"], "42");
}

TEST_F(TraceCaptureTest, AFolderThatCannotBeMadeLeavesNothingAndRaisesNothing) {
    // The export folder's parent is a file, so neither the trace nor the marker can be written.
    std::ofstream(root / "blocker") << "x";
    placement.directory = root / "blocker" / "Trelmox";
    auto capture = VideoDiagnosticTraceCapture::make(tracing(), VideoFrameTraceRole::host, "L1", placement);
    // An exception from the export would come out of this call and fail the test.
    queue->advance(90);
    EXPECT_FALSE(std::filesystem::exists(root / "blocker" / "Trelmox"));
}

TEST_F(TraceCaptureTest, AFailedTraceWriteLeavesExactlyTheFailureMarker) {
    std::filesystem::create_directories(placement.directory / "video-trace-R1-host.json");  // a folder in the way
    auto capture = VideoDiagnosticTraceCapture::make(tracing(), VideoFrameTraceRole::host, "L1", placement);
    queue->advance(90);
    EXPECT_EQ(read(placement.directory / "video-trace-R1-host-export-status.json"), R"({"exportFailed":true})");
    // Once the trace cannot be written, the context is left out too, so no context stands without
    // its trace.
    EXPECT_FALSE(std::filesystem::exists(placement.directory / "video-trace-R1-host-context.json"));
}

TEST(TraceCaptureDefaults, TheExportFolderIsTheUsersCachesFolder) {
    const testing::TemporaryFolder temporary{"kavri-trace-home"};
    const std::filesystem::path home = temporary.path();
    // Set before the capture is made, because the placement names no folder and the default is
    // derived from the home folder.
    UserFolders::setHome(home);
    VideoDiagnosticTraceCapture::Placement placement;
    placement.queue = std::make_shared<ManualQueue>();
    auto capture = VideoDiagnosticTraceCapture::make(tracing(), VideoFrameTraceRole::host, "L1", placement);
    EXPECT_EQ(capture->directory(), home / "Library" / "Caches" / "Trelmox");
    capture.reset();
    // The placement holds the queue by its base type; the cast is valid because a ManualQueue was
    // stored above. The queue still owns the capture that was reset, so the export runs.
    static_cast<ManualQueue&>(*placement.queue).advance(90);
    EXPECT_TRUE(std::filesystem::exists(home / "Library" / "Caches" / "Trelmox" / "video-trace-R1-host.json"));
}

}  // namespace
}  // namespace kavri
