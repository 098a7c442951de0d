// Streams a simulated screen from a HostSession to a ClientSession in one process over loopback
// TLS and measures what a user would feel. The host's pipeline captures the simulated screen,
// which draws the synthetic frame marker into every picture, and encodes it with the real
// encoder; the device decodes, reads the marker back and plays out on a 60 Hz display that
// acknowledges every picture leaving its queue. The host's frame trace names the capture sent
// under each sequence, so each decoded picture is timed from that capture and checked against
// its marker. Prints one JSON object.
//
// kavri-stream-bench [--seconds N] [--size WxH] [--fps 60|120] [--codec h264|hevc|hevc444]
//                    [--scene desktop|stress] [--baseline]
// The simulated screen shows the scene (the desktop unless told). With --baseline the same
// pictures also go through the bare libraries in one loop, after the stream, and the JSON adds
// that loop's latency, ours over it, and the pictures a second its conversion and encoder managed. The JSON also gives the encoder's occupancy (pictures
// inside it as each is handed over) and the rate controller's window (as each acknowledgement
// arrives).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "KavriMac/device/session/client_session.hpp"
#include "bench/stream/stream_baseline.hpp"
#include "KavriMac/device/session/video_playout.hpp"
#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/percentile.hpp"
#include "core/uptime.hpp"
#include "platform/capture/screen_scene.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/network/network_connection.hpp"
#include "tests/support/transport_tap.hpp"

namespace {

using namespace kavri;

struct Options {
    double seconds = 5;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    std::string codec = "h264";
    ScreenScene scene = ScreenScene::desktop;
    bool baseline = false;
};

[[noreturn]] void fail(const std::string& problem) {
    std::cerr << "kavri-stream-bench: " << problem << "\n";
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--baseline") {
            options.baseline = true;
            continue;
        }
        if (i + 1 >= argc) fail("missing value for " + name);
        const std::string value = argv[++i];
        if (name == "--seconds") {
            options.seconds = std::stod(value);
            if (!(options.seconds > 0 && options.seconds <= 600)) fail("--seconds must be within 0 and 600");
        } else if (name == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width < 336 ||
                options.height < 32 || options.width > 3840 || options.height > 2160 || options.width % 2 ||
                options.height % 2) {
                fail("--size must be WxH, even, within 336x32 and 3840x2160");
            }
        } else if (name == "--fps") {
            options.fps = std::stoi(value);
            if (options.fps != 60 && options.fps != 120) fail("--fps must be 60 or 120");
        } else if (name == "--codec") {
            options.codec = value;
            if (value != "h264" && value != "hevc" && value != "hevc444") fail("--codec must be h264, hevc or hevc444");
        } else if (name == "--scene") {
            const auto scene = screenSceneFromString(value);
            if (!scene) fail("--scene must be desktop or stress");
            options.scene = *scene;
        } else {
            fail("unknown option " + name);
        }
    }
    return options;
}

// Whether the device's connection came ready, read from the bench's own thread.
struct ReadyFlag : ClientConnectionObserver {
    void linkEvent(const ClientLinkEvent& event) override {
        if (event.kind == ClientLinkEvent::Kind::ready) ready = true;
    }
    std::atomic<bool> ready{false};
};

// What the device records, on the uptime clock.
struct Measures {
    struct Decoded {
        std::uint32_t sequence = 0;
        double at = 0;
        std::optional<std::uint32_t> marker;
    };
    std::mutex lock;
    std::vector<Decoded> decoded;
    std::vector<double> decode;
    std::int64_t keyframes = 0;
    std::int64_t wireBytes = 0;
    std::int64_t videoBytes = 0;
};

// What the device decodes, on the uptime clock, and each picture handed to the display.
class DeviceVideo : public ClientVideoObserver {
public:
    DeviceVideo(Measures& measures, std::shared_ptr<Queue> display, std::shared_ptr<VideoPlayout> playout)
        : measures_(measures), display_(std::move(display)), playout_(std::move(playout)) {}

    void videoTiming(const ClientVideoTimingSnapshot& snapshot, std::uint64_t) override {
        if (snapshot.sourceCount == 0) return;
        std::lock_guard guard(measures_.lock);
        measures_.decode.push_back(snapshot.sourceMeanSeconds * 1000);
    }
    void picture(std::shared_ptr<PixelBuffer> picture, std::uint64_t generation, VideoFrameTraceToken token,
                 Acknowledge acknowledge) override {
        const double at = uptimeSeconds();
        const auto& plane = picture->planes().front();
        const auto marker = SyntheticFrameMarker::decodeBGRA(plane.bytes, picture->width(), picture->height(), plane.bytesPerRow);
        {
            std::lock_guard guard(measures_.lock);
            measures_.decoded.push_back({token.sequence, at, marker});
        }
        display_->post([playout = playout_, picture, generation, acknowledge = std::move(acknowledge)]() mutable {
            playout->offer({std::move(picture), generation, std::move(acknowledge)}, uptimeSeconds());
        });
    }

private:
    Measures& measures_;
    const std::shared_ptr<Queue> display_;
    const std::shared_ptr<VideoPlayout> playout_;
};

// One video sequence as the host's trace tells it: the capture it submitted under that sequence
// (a repeat submits the last one again), when that capture arrived, its marker as the capture
// source read it, and when the frame was sent.
struct HostFrame {
    double capturedAt = 0;
    std::optional<std::uint32_t> marker;
    std::optional<double> sentAt;
};

struct HostTrace {
    std::map<std::uint32_t, HostFrame> frames;
    std::int64_t captures = 0;
    std::int64_t sent = 0;
    std::vector<double> occupancy;
    std::vector<double> window;
    // Records the ring had to drop: frames it no longer knows are not judged.
    std::uint64_t overflow = 0;
};

HostTrace hostTrace(const VideoFrameTraceSnapshot& snapshot) {
    HostTrace trace;
    trace.overflow = snapshot.overflow;
    std::map<std::int64_t, std::uint32_t> markerAtPTS;
    std::map<std::int64_t, std::pair<double, std::int64_t>> arrivals;  // ordinal: time, PTS
    std::optional<std::int64_t> lastSubmitted;
    std::optional<double> first;
    for (const auto& record : snapshot.records) {
        const double at = static_cast<double>(record.atUptimeNanoseconds) / 1e9;
        if (!first && record.stage == VideoFrameTraceStage::captureArrival) first = at;
        if (first && record.stage == VideoFrameTraceStage::captureDropped) fprintf(stderr, "DROP %.3f\n", at - *first);
        if (first && record.stage == VideoFrameTraceStage::hostEncoderDelivery && record.value) fprintf(stderr, "ENC %.3f %.2f %ld\n", at - *first, *record.value/1e6, (long)record.aux.value_or(0));
        switch (record.stage) {
        case VideoFrameTraceStage::sourceMarkerObserved:
            if (record.value && *record.value >= 0 && record.aux)
                markerAtPTS[*record.aux] = static_cast<std::uint32_t>(*record.value);
            break;
        case VideoFrameTraceStage::captureArrival:
            ++trace.captures;
            if (record.value && record.aux) arrivals[*record.value] = {at, *record.aux};
            break;
        case VideoFrameTraceStage::acknowledgementReceived:
            if (record.value) trace.window.push_back(static_cast<double>(*record.value));
            break;
        case VideoFrameTraceStage::encodeCallReturned: {
            if (record.queueDepth) trace.occupancy.push_back(static_cast<double>(*record.queueDepth));
            if (record.aux && *record.aux >= 0) lastSubmitted = *record.aux;
            const auto arrival = lastSubmitted ? arrivals.find(*lastSubmitted) : arrivals.end();
            if (!record.token || arrival == arrivals.end()) break;
            HostFrame frame;
            frame.capturedAt = arrival->second.first;
            if (auto found = markerAtPTS.find(arrival->second.second); found != markerAtPTS.end())
                frame.marker = found->second;
            trace.frames[record.token->sequence] = frame;
            break;
        }
        case VideoFrameTraceStage::sendCall:
            if (!record.token || record.outcome) break;
            ++trace.sent;
            if (auto found = trace.frames.find(record.token->sequence); found != trace.frames.end())
                found->second.sentAt = at;
            break;
        default:
            break;
        }
    }
    return trace;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Measures measures;

    SimulatedScreen::shared().setScene(options.scene);
    SimulatedDisplays::shared().setDisplays(
        {{1, Rect{{0, 0}, {static_cast<double>(options.width), static_cast<double>(options.height)}}, true}}, 1);
    // Every captured picture carries its number.
    SimulatedScreen::shared().setFramePainter([](PixelBuffer& frame, std::uint64_t number) {
        const auto id = static_cast<std::uint32_t>((number + 1) & SyntheticFrameMarker::maximumFrameID);
        auto& plane = frame.planes().front();
        SyntheticFrameMarker::paintBGRA(plane.bytes, frame.width(), frame.height(), plane.bytesPerRow, id);
    });
    // The device always offers HEVC and the host tries it first: for H.264 this Mac has no HEVC
    // hardware encoder, so the host falls back as it would on such a machine.
    SimulatedCodecs::setHardwareEncoderMissing(VideoCodecType::hevc, options.codec == "h264");

    auto environment = HostSessionEnvironment::system(std::make_shared<AsioQueue>("orbitlane.kavri.main"));
    environment.screenRecordingPermitted = [] { return true; };
    auto host = HostSession::make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);
    std::atomic<bool> listening{false};
    host->setOnStatus([&](const SessionStatistics& statistics) {
        if (statistics.status == "연결 대기 중") listening = true;
    });
    // The host's frame trace tells which capture went out under each sequence, and when.
    auto hostRecorder = std::make_shared<VideoFrameTraceRecorder>(
        VideoFrameTraceRole::host, std::nullopt, VideoFrameTraceRecorder::maximumCapacity, true);
    host->configure(hostRecorder);
    const auto key = SecureTransport::randomKey();
    const std::uint16_t port = 49621;
    host->start(Pairing(randomUuid(), "Bench Mac", "127.0.0.1", port, key));
    for (int i = 0; i < 500 && !listening; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!listening) fail("the host did not listen");

    // The device's own transport, with a look at what arrives.
    auto client = ClientSession::make({}, [&measures](const Pairing& pairing, const std::shared_ptr<Queue>& queue) {
        auto connection = NetworkConnection::make(NetworkEndpoint{pairing.host, pairing.port},
                                                  SecureTransport::parameters(pairing.secret));
        return std::make_shared<testing::TransportTap>(
            Peer::make(connection, queue, false),
            [&measures](const WireHeader& header, std::span<const std::uint8_t> payload) {
                const auto bytes = static_cast<std::int64_t>(WireHeader::byteCount + payload.size());
                std::lock_guard guard(measures.lock);
                measures.wireBytes += bytes;
                if (header.kind() != WireHeader::Kind::video) return;
                measures.videoBytes += bytes;
                if (header.keyframe()) ++measures.keyframes;
            },
            nullptr);
    });
    if (options.codec == "hevc444") client->configureHEVC444(HEVC444Capability::make(options.width, options.height, options.fps));
    if (options.fps == 120) client->configureFrameRate(120);
    if (options.width != 1920 || options.height != 1080) client->configureNativeVideoSize(options.width, options.height);

    // The display: a 60 Hz refresh that shows the oldest ready picture and acknowledges it, and
    // every picture it drops.
    auto display = std::make_shared<AsioQueue>("orbitlane.kavri.display");
    auto playout = std::make_shared<VideoPlayout>(VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0));
    auto connection = std::make_shared<ReadyFlag>();
    client->setConnectionObserver(connection);
    const auto& connected = connection->ready;
    auto video = std::make_shared<DeviceVideo>(measures, display, playout);
    client->setVideoObserver(video);
    auto refresh = display->every(1.0 / 60, [playout] { playout->refresh(uptimeSeconds()); });

    // The machine's load as the run begins and ends: others' work shows in every figure.
    const auto load = [] {
        double averages[1] = {0};
        return getloadavg(averages, 1) == 1 ? averages[0] : -1.0;
    };
    const double loadAtStart = load();
    const double cpuStart = processCpuSeconds();
    client->connect(Pairing(randomUuid(), "Bench Mac", "127.0.0.1", port, key));
    for (int i = 0; i < 500 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!connected) fail("the device did not connect");
    const double started = uptimeSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    const double elapsed = uptimeSeconds() - started;
    client->stop();
    host->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    refresh->cancel();
    const double cpu = processCpuSeconds() - cpuStart;

    // The bare loop runs alone, after the stream, on pictures drawn without the stream's painter.
    std::optional<bench::BaselineRun> baseline;
    if (options.baseline) {
        SimulatedScreen::shared().setFramePainter(nullptr);
        const bench::BareStream stream{options.width, options.height, options.fps, options.codec == "hevc444"};
        const auto frames = static_cast<int>(std::min(options.seconds * options.fps, 240.0));
        baseline = bench::runBaseline(stream, options.codec == "h264" ? VideoCodec::h264 : VideoCodec::hevc, frames);
    }

    // Each decoded picture against the capture the host sent under its sequence.
    const auto sent = hostTrace(hostRecorder->stop());
    std::lock_guard guard(measures.lock);
    std::vector<double> latency;
    std::vector<double> hostTimes;
    std::int64_t mismatches = 0;
    for (const auto& picture : measures.decoded) {
        const auto frame = sent.frames.find(picture.sequence);
        if (frame == sent.frames.end()) {
            if (sent.overflow == 0) ++mismatches;
            continue;
        }
        if (!picture.marker || !frame->second.marker || *picture.marker != *frame->second.marker) ++mismatches;
        latency.push_back((picture.at - frame->second.capturedAt) * 1000);
        if (frame->second.sentAt) hostTimes.push_back((*frame->second.sentAt - frame->second.capturedAt) * 1000);
    }
    nlohmann::ordered_json out;
    out["codec"] = options.codec;
    out["scene"] = toString(options.scene);
    out["width"] = options.width;
    out["height"] = options.height;
    out["fps_target"] = options.fps;
    out["seconds"] = elapsed;
    out["frames_captured"] = sent.captures;
    out["frames_sent"] = sent.sent;
    out["frames_decoded"] = measures.decoded.size();
    out["fps_decoded"] = static_cast<double>(measures.decoded.size()) / elapsed;
    out["keyframes"] = measures.keyframes;
    out["latency_ms"] = {{"p50", percentile(latency, 0.5)},
                         {"p95", percentile(latency, 0.95)},
                         {"max", percentile(latency, 1.0)}};
    out["marker_mismatches"] = mismatches;
    out["host_ms"] = {{"p50", percentile(hostTimes, 0.5)}, {"p95", percentile(hostTimes, 0.95)}};
    out["decode_ms"] = {{"p50", percentile(measures.decode, 0.5)}};
    out["encoder_pictures"] = {{"p50", percentile(sent.occupancy, 0.5)}, {"max", percentile(sent.occupancy, 1.0)}};
    out["window"] = {{"p50", percentile(sent.window, 0.5)}, {"max", percentile(sent.window, 1.0)}};
    out["wire_bytes"] = measures.wireBytes;
    out["video_mbps"] = static_cast<double>(measures.videoBytes) * 8 / elapsed / 1e6;
    out["cpu_seconds"] = cpu;
    out["load_average"] = {{"start", loadAtStart}, {"end", load()}};
    if (baseline) {
        const double ours = percentile(latency, 0.5);
        const double bare = percentile(baseline->latencies, 0.5);
        out["baseline_latency_ms"] = {{"p50", bare}};
        out["latency_ratio"] = bare > 0 ? ours / bare : 0;
        out["baseline_encode_fps"] = baseline->encodeFPS;
    }
    std::cout << out.dump() << std::endl;
    return 0;
}
