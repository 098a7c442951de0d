/*
 * Checks that a diagnostic capture follows the host session and is exported when its time is up.
 * The tracing model gets a factory for the capture, and connecting and closing a device gives it
 * something to record. The export queue is not among those that drive() and advance() run, so
 * signing in and connecting use up none of the capture time, and the test alone decides when the
 * files are written.
 */
#include "tests/app/host_model_fixture.hpp"

#include "KavriMac/diagnostics/video_diagnostic_trace_capture.hpp"
#include "core/regular_file.hpp"
#include "platform/bundle/bundle.hpp"

#include <nlohmann/json.hpp>

namespace kavri::testing {
namespace {

// A launch whose options turn tracing on: the model hands the capture's recorder to the host
// session, tells the capture each status and leaves the export to run on its own queue.
class HostModelTraceTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        // The bundle folder is left without any information file, which is why the exported
        // bundleVersion is null.
        std::filesystem::create_directories(root / "bundle" / "Contents");
    }

    void makeTracingModel() {
        // makeModel offers no place for the extra factory, so the environment is completed here.
        // This model gets no observer, and changes stays empty.
        auto made = environment();
        made.makeDiagnosticTraceCapture = [this] {
            VideoDiagnosticLaunchOptions options;
            options.diagnosticsEnabled = true;
            options.traceEnabled = true;
            options.runID = "R1";
            VideoDiagnosticTraceCapture::Placement placement;
            placement.queue = exportQueue;
            placement.directory = exportFolder();
            placement.bundle = &bundle;
            ++capturesMade;
            return VideoDiagnosticTraceCapture::make(options, VideoFrameTraceRole::host, "launch-1", placement);
        };
        model = HostModel::make(std::move(made));
        drive();
    }

    std::filesystem::path exportFolder() const { return root / "home/Library/Caches/Trelmox"; }
    nlohmann::json exported(const std::string& name) const {
        auto read = readRegularFile(exportFolder() / name, 1 << 22);
        EXPECT_EQ(read.status, RegularFileRead::Status::read) << name;
        // With exceptions turned off, text that does not parse gives a discarded value, and the
        // first at() on it throws and fails the test.
        return nlohmann::json::parse(read.bytes, nullptr, false);
    }

    std::shared_ptr<ManualQueue> exportQueue = std::make_shared<ManualQueue>();
    FolderBundle bundle{root / "bundle"};
    int capturesMade = 0;
};

TEST_F(HostModelTraceTest, WithoutACaptureNothingIsTraced) {
    storeRecord();
    makeModel();
    // The plain environment sets no capture factory, so the model has none to return.
    EXPECT_FALSE(model->diagnosticTraceCapture());
}

TEST_F(HostModelTraceTest, StatusesReachTheContextAndTheExportHoldsTheSessionsTrace) {
    storeRecord();
    makeTracingModel();
    ASSERT_EQ(capturesMade, 1);
    auto capture = model->diagnosticTraceCapture();
    ASSERT_TRUE(capture);
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    EXPECT_EQ(capture->context().at("connectionGeneration"), 0);
    EXPECT_EQ(capture->context().at("hostVideoDiagnostics").at("rateWindow"), 2);

    auto& pad = device();
    ASSERT_TRUE(runUntil([&] { return pad.isReady(); }));
    pad.hello(TestDevice::identity(randomUuid(), DeviceKind::iPad));
    ASSERT_TRUE(runUntil([&] { return model->connected(); }));
    // The generation goes from 0 to 1 with the first device. Closing that device must not raise
    // it, since the exported context below still has to say 1.
    EXPECT_EQ(capture->context().at("connectionGeneration"), 1);
    pad.close();
    ASSERT_TRUE(runUntil([&] { return !model->connected(); }));

    // Nothing is written before the capture's time is up.
    exportQueue->advance(VideoDiagnosticTraceCapture::traceDurationSeconds - 1);
    // The folder is created by the export itself, so its absence one second before the end shows
    // that nothing was written early.
    EXPECT_FALSE(std::filesystem::exists(exportFolder()));
    exportQueue->advance(1);

    auto context = exported("video-trace-R1-host-context.json");
    EXPECT_EQ(context.at("launchID"), "launch-1");
    EXPECT_EQ(context.at("connectionGeneration"), 1);
    EXPECT_TRUE(context.at("hostVideoDiagnostics").is_object());
    EXPECT_EQ(context.at("hostVideoDiagnostics").at("rateWindow"), 2);
    EXPECT_TRUE(context.at("bundleVersion").is_null());

    // The session's connection recorded its close under its generation.
    auto trace = exported("video-trace-R1-host.json");
    EXPECT_EQ(trace.at("role"), "host");
    EXPECT_TRUE(trace.at("stopped"));
    bool closed = false;
    // Other stages may be recorded too, so the loop accepts the close at any position, but only
    // with the value 1 of this connection.
    for (const auto& record : trace.at("records")) {
        if (record.at("stage") == "transportClosed" && record.at("value") == 1) closed = true;
    }
    EXPECT_TRUE(closed) << trace.dump();
    // A run that wrote both files leaves no export status file beside them.
    EXPECT_FALSE(std::filesystem::exists(exportFolder() / "video-trace-R1-host-export-status.json"));
}

}  // namespace
}  // namespace kavri::testing
