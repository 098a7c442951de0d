// A frame trace across a real streaming session: the host's pipeline captures the simulated
// screen and encodes it with the real encoder, a real device session decodes, shows and
// acknowledges it over loopback TLS, each side records into its own diagnostic capture, and both
// exports parse and tell each frame's way from capture to acknowledgement.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/diagnostics/video_diagnostic_trace_capture.hpp"
#include "tests/device/session/immediate_display.hpp"
#include "tests/host/session/capture_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

namespace kavri::testing {
namespace {

using Json = nlohmann::json;

// A frame as both sides name it in their tokens.
using FrameKey = std::pair<std::uint32_t, std::uint64_t>;  // sequence, source timestamp

struct Trace {
    Json snapshot;
    // Per stage, the records with a token by frame (the first of each), and all of them.
    std::map<std::string, std::map<FrameKey, Json>> byFrame;
    std::map<std::string, std::vector<Json>> byStage;

    // Moves the parsed export into snapshot first, because the loop reads the member and the
    // parameter is empty by then. One pass over the records fills both indexes.
    explicit Trace(Json parsed) : snapshot(std::move(parsed)) {
        for (const auto& record : snapshot["records"]) {
            const std::string stage = record["stage"];
            byStage[stage].push_back(record);
            // A record without a token belongs to no single frame, so it is found through byStage
            // and not through byFrame.
            if (!record.contains("token")) continue;
            const auto& token = record["token"];
            // emplace leaves an entry alone when its key is taken, so a stage recorded twice for a
            // frame keeps the first time. Assigning with [] would keep the last and change the
            // order checked at the end of the test.
            byFrame[stage].emplace(FrameKey{token["sequence"], token["sourceTimestamp"]}, record);
        }
    }

    // Both lookups use at(), so a missing stage or frame throws and fails the test instead of
    // comparing a made-up time.
    std::uint64_t at(const std::string& stage, const FrameKey& frame) const {
        return byFrame.at(stage).at(frame)["atUptimeNanoseconds"];
    }
};

// A file that cannot be opened gives an empty text, which Json::parse refuses with an exception. A
// missing export therefore fails where it is parsed.
std::string read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Adds a device session and one trace capture per side to the host pipeline of the base fixture.
// The queues are moved by hand: stream() moves the host, device and lane clocks but not
// exportQueue, so the captures go on recording until the test itself lets the export delay pass.
class TraceLoopbackTest : public HostPipelineCaptureTest {
protected:
    void SetUp() override {
        HostPipelineCaptureTest::SetUp();
        std::filesystem::create_directories(root / "bundle" / "Contents");
        bundle.emplace(root / "bundle");
        VideoDiagnosticTraceCapture::Placement placement;
        placement.queue = exportQueue;
        placement.delaySeconds = exportDelay;
        placement.directory = root / "Caches" / "Trelmox";
        // Points into the bundle member, which lives as long as the fixture, unlike this local
        // placement.
        placement.bundle = &*bundle;
        VideoDiagnosticLaunchOptions options;
        options.diagnosticsEnabled = true;
        options.traceEnabled = true;
        options.runID = "R1";
        // Both captures get the same options and directory. The role keeps their files apart: run
        // R1 gives video-trace-R1-host.json and video-trace-R1-client.json.
        hostCapture = VideoDiagnosticTraceCapture::make(options, VideoFrameTraceRole::host, "L1", placement);
        clientCapture = VideoDiagnosticTraceCapture::make(options, VideoFrameTraceRole::client, "L1", placement);
        ASSERT_TRUE(hostCapture && clientCapture);
        session->configure(hostCapture->recorder());

        ClientSessionEnvironment environment;
        environment.queue = deviceQueue;
        environment.io = &io;
        // Each new lane starts at the device queue's present time, so their clocks agree from then
        // on. The fixture keeps the lane as well, since pump() and stream() have to run it.
        environment.makeLaneQueue = [this] {
            lanes.push_back(std::make_shared<ManualQueue>(deviceQueue->now()));
            return lanes.back();
        };
        client = ClientSession::make(environment);
        // The recorder, the size and the display are set before the test calls connect(), so the
        // first frame already finds them in place.
        client->configure(clientCapture->recorder());
        client->configureNativeVideoSize(640, 360);
        client->setVideoObserver(display);
    }

    // The order matters: the client is stopped and the work this leaves on the queues is run
    // before the client is released, then the queues run again before the base fixture takes the
    // host side down. The client is null when SetUp failed early.
    void TearDown() override {
        if (client) client->stop();
        pump();
        display->clear();
        client.reset();
        pump();
        HostPipelineCaptureTest::TearDown();
        // Lets the export delay pass once more, so a test that ended before its export does not
        // leave that work waiting.
        exportQueue->advance(exportDelay);
    }

    // Runs what is already due without moving a clock.
    void pump() {
        settle();
        for (auto& lane : lanes) lane->run();
    }

    // Sockets, encoder threads and every queue run; the clocks move a frame at a time.
    bool stream(const std::function<bool()>& done) {
        const double step = 1.0 / 60.0;
        return runUntil([&] {
            // Lanes run before done() is asked, so a frame they finish in this round counts and
            // the clocks do not move again after the last one.
            for (auto& lane : lanes) lane->run();
            if (done()) return true;
            // All clocks take the same step. If one were left behind, the times of host, device
            // and lanes would drift apart.
            hostQueue->advance(step);
            deviceQueue->advance(step);
            for (auto& lane : lanes) lane->advance(step);
            return false;
        });
    }

    Trace exported(const std::string& name) const {
        return Trace(Json::parse(read(root / "Caches" / "Trelmox" / name)));
    }

    static constexpr double exportDelay = 5.0;
    const TemporaryFolder temporary{"kavri-trace-loopback"};
    // Copied from temporary, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    const std::filesystem::path root = temporary.path();
    std::optional<FolderBundle> bundle;
    std::shared_ptr<ManualQueue> exportQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<VideoDiagnosticTraceCapture> hostCapture;
    std::shared_ptr<VideoDiagnosticTraceCapture> clientCapture;
    std::vector<std::shared_ptr<ManualQueue>> lanes;
    std::shared_ptr<ClientSession> client;
    int shown = 0;
    // Built from the base fixture's deviceQueue, which exists before any member here. Its callback
    // counts into shown, the number the test waits for.
    std::shared_ptr<ImmediateDisplay> display =
        std::make_shared<ImmediateDisplay>(deviceQueue, [this](const VideoPlayout::Picture&) { ++shown; });
};

TEST_F(TraceLoopbackTest, BothSidesExportOneTimelinePerFrame) {
    client->connect(Pairing(randomUuid(), "Test Mac", "127.0.0.1", port, key));
    ASSERT_TRUE(stream([&] { return shown >= 12; }));
    // Both captures wait on this one queue, so a single advance past the delay exports both sides.
    exportQueue->advance(exportDelay);
    // Stopped by the export: what happens now is not traced.
    ASSERT_TRUE(stream([&] { return shown >= 16; }));

    const auto folder = root / "Caches" / "Trelmox";
    std::set<std::string> files;
    // A set makes the comparison independent of directory order, and a file too many fails it as
    // well as one missing.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.insert(entry.path().filename());
    EXPECT_EQ(files, (std::set<std::string>{"video-trace-R1-client-context.json", "video-trace-R1-client.json",
                                            "video-trace-R1-host-context.json", "video-trace-R1-host.json"}));
    auto host = exported("video-trace-R1-host.json");
    auto device = exported("video-trace-R1-client.json");
    EXPECT_EQ(Json::parse(read(folder / "video-trace-R1-host-context.json"))["role"], "host");

    for (const auto* trace : {&host, &device}) {
        const auto& snapshot = trace->snapshot;
        SCOPED_TRACE(snapshot["role"].get<std::string>());
        EXPECT_EQ(snapshot["runID"], "R1");
        EXPECT_EQ(snapshot["stopped"], true);
        EXPECT_EQ(snapshot["overflow"], 0);
        ASSERT_FALSE(snapshot["records"].empty());
        // Ordinals start at 0 and rise by one in the order of the file, so a lost or swapped
        // record shows up here.
        std::uint64_t ordinal = 0;
        for (const auto& record : snapshot["records"]) {
            EXPECT_EQ(record["ordinal"], ordinal++);
            EXPECT_LE(record["atUptimeNanoseconds"].get<std::uint64_t>(), snapshot["finishedAtUptimeNanoseconds"]);
            EXPECT_TRUE(videoFrameTraceStageFromString(record["stage"].get<std::string>()));
            if (record.contains("outcome")) {
                EXPECT_TRUE(videoFrameTraceOutcomeFromString(record["outcome"].get<std::string>()));
            }
        }
    }
    EXPECT_EQ(host.snapshot["role"], "host");
    EXPECT_EQ(device.snapshot["role"], "client");

    // Every stage the host's side records while it streams, and the device's.
    for (const char* stage : {"sourcePTS", "sourceMarkerObserved", "captureArrival", "hostCadenceTick",
                              "encodeCallReturned", "encodeCallback", "hostEncoderDelivery", "sendCall",
                              "transportSubmitted", "transportProcessed", "acknowledgementReceived"}) {
        SCOPED_TRACE(stage);
        // byStage[stage] makes an empty list for a stage that was not recorded, so the check fails
        // under that stage's name without throwing.
        EXPECT_FALSE(host.byStage[stage].empty());
    }
    for (const char* stage : {"receiveComplete", "decodeSubmit", "decodeCallReturned", "decodeComplete",
                              "decodedDelivery", "acknowledgementRequested", "acknowledgementSent"}) {
        SCOPED_TRACE(stage);
        EXPECT_FALSE(device.byStage[stage].empty());
    }
    // The painted frame numbers read back from the captured pixels.
    EXPECT_EQ(host.byStage["sourceMarkerObserved"].front()["outcome"], "captured");
    for (const auto& tick : host.byStage["hostCadenceTick"]) {
        EXPECT_GE(tick["value"].get<std::int64_t>(), 0);
        EXPECT_GE(tick["aux"].get<std::int64_t>(), 0);
        EXPECT_LE(tick["aux"].get<std::int64_t>(), 2);
    }

    // Each frame the device acknowledged, in order on one clock: encoded, delivered, sent by the
    // host, received, decoded and acknowledged by the device, the acknowledgement received.
    std::size_t followed = 0;
    for (const auto& [frame, sent] : device.byFrame["acknowledgementSent"]) {
        SCOPED_TRACE(frame.first);
        // An acknowledgement with another outcome is passed over and does not count as followed.
        if (sent["outcome"] != "completed") continue;
        ASSERT_TRUE(host.byFrame["sendCall"].count(frame));
        ASSERT_TRUE(host.byFrame["acknowledgementReceived"].count(frame));
        EXPECT_EQ(host.byFrame["encodeCallReturned"].at(frame)["outcome"], "success");
        const std::vector<std::uint64_t> times{host.at("encodeCallReturned", frame),
                                               host.at("hostEncoderDelivery", frame),
                                               host.at("sendCall", frame),
                                               device.at("receiveComplete", frame),
                                               device.at("decodedDelivery", frame),
                                               device.at("acknowledgementSent", frame),
                                               host.at("acknowledgementReceived", frame)};
        // Equal neighbours pass: times 5, 5, 7 are in order, 5, 4, 7 are not.
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        ++followed;
    }
    // Without this count the loop would also pass when no frame could be followed at all.
    EXPECT_GE(followed, 12u);
}

}  // namespace
}  // namespace kavri::testing
