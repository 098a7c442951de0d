// Streams a simulated screen from a HostSession to a ClientSession in one process over loopback
// TLS and measures what a user would feel. The host draws the synthetic frame marker into every
// captured picture and encodes it with the real encoder; the device decodes, reads the marker
// back and plays out on a 60 Hz display that acknowledges every picture leaving its queue.
// Prints one JSON object.
//
// kavri-stream-bench [--seconds N] [--size WxH] [--fps 60|120] [--codec h264|hevc|hevc444]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/device/session/video_playout.hpp"
#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/media/screen_source.hpp"
#include "KavriMac/media/video_encoder.hpp"
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/uptime.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/network/network_connection.hpp"

namespace {

using namespace kavri;

struct Options {
    double seconds = 5;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    std::string codec = "h264";
};

[[noreturn]] void fail(const std::string& problem) {
    std::cerr << "kavri-stream-bench: " << problem << "\n";
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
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
        } else {
            fail("unknown option " + name);
        }
    }
    return options;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What both sides record, on one clock (uptime seconds), by frame marker.
struct Measures {
    std::mutex lock;
    std::map<std::uint32_t, double> captured;
    std::map<std::uint64_t, double> capturedAt;  // by encoder timestamp
    std::vector<double> latency;
    std::vector<double> host;
    std::vector<double> decode;
    std::int64_t framesCaptured = 0;
    std::int64_t framesSent = 0;
    std::int64_t framesDecoded = 0;
    std::int64_t mismatches = 0;
    std::uint32_t lastMarker = 0;
    std::atomic<std::int64_t> keyframes{0};
    std::atomic<std::int64_t> wireBytes{0};
};

// The host's capture and encoding for the benchmark: the simulated screen at the benchmark's
// size, every picture marked and handed to the real encoder; the codec is the benchmark's.
class BenchCapture : public HostCapturePreparation {
public:
    BenchCapture(const Options& options, std::shared_ptr<Queue> hostQueue, Measures& measures)
        : options_(options), hostQueue_(std::move(hostQueue)), measures_(measures) {}
    ~BenchCapture() override { stop(); }

    void prepare(const Request&, Output output, StartedHandler started, FailedHandler failed) override {
        stop();
        const VideoCodec codec = options_.codec == "h264" ? VideoCodec::h264 : VideoCodec::hevc;
        const HEVCProfile profile = options_.codec == "hevc444" ? HEVCProfile::main44410 : HEVCProfile::main;
        try {
            encoder_ = VideoEncoder::create(options_.width, options_.height, options_.fps, codec,
                                            VideoEncoder::defaultBitRate, StreamColor::sRGB, profile, true, true);
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        auto queue = hostQueue_;
        auto* measures = &measures_;
        // Pictures the encoder holds: a capture that finds two waiting is skipped, as a
        // pipeline drops what its encoder cannot take.
        auto encoding = std::make_shared<std::atomic<int>>(0);
        encoder_->setOnFrame([queue, output, measures, encoding](std::vector<std::uint8_t> payload, bool keyframe,
                                                        std::uint64_t timestamp) {
            --*encoding;
            queue->post([output, measures, payload = std::move(payload), keyframe, timestamp]() mutable {
                {
                    std::lock_guard guard(measures->lock);
                    if (auto found = measures->capturedAt.find(timestamp); found != measures->capturedAt.end()) {
                        measures->host.push_back((uptimeSeconds() - found->second) * 1000);
                        measures->capturedAt.erase(measures->capturedAt.begin(), std::next(found));
                    }
                }
                // The pipeline sends the frame from here, on this queue.
                output(std::move(payload), keyframe, timestamp);
            });
        });
        source_ = std::make_shared<ScreenSource>();
        auto encoder = encoder_;
        // The source may call a copy of its callback: the flag lives outside it.
        auto first = std::make_shared<std::atomic<bool>>(true);
        source_->onFrame = [encoder, measures, first, encoding](std::shared_ptr<PixelBuffer> picture, MediaTime time,
                                                                double) {
            const auto& plane = picture->planes().front();
            const auto marker =
                SyntheticFrameMarker::decodeBGRA(plane.bytes, picture->width(), picture->height(), plane.bytesPerRow);
            {
                std::lock_guard guard(measures->lock);
                ++measures->framesCaptured;
                if (encoding->load() >= 2) return;
                const double at = uptimeSeconds();
                if (marker) measures->captured[*marker] = at;
                const auto converted = time.converted(1'000'000'000);
                if (converted.isNumeric() && converted.value >= 0)
                    measures->capturedAt[static_cast<std::uint64_t>(converted.value)] = at;
            }
            try {
                ++*encoding;
                encoder->encode(picture, time, first->exchange(false));
            } catch (const std::exception&) {
                // An invalidated encoder at the end of the run.
                --*encoding;
            }
        };
        source_->start(options_.width, options_.height, captureQueue_, false, options_.fps, StreamColor::sRGB, false, 1);
        Started info;
        info.resolution = StreamResolution{options_.width, options_.height};
        info.fps = options_.fps;
        info.codec = codec;
        info.hevcProfile = profile;
        hostQueue_->post([started, info] { started(info); });
    }

    void stop() override {
        if (source_) source_->stop();
        source_.reset();
        if (encoder_) encoder_->invalidate();
        encoder_.reset();
    }

private:
    const Options options_;
    std::shared_ptr<Queue> hostQueue_;
    Measures& measures_;
    AsioQueue captureQueue_{"orbitlane.kavri.capture"};
    std::shared_ptr<ScreenSource> source_;
    std::shared_ptr<VideoEncoder> encoder_;
};

// The device's transport, counting what arrives: key frames and bytes on the wire.
class CountingTransport : public SessionTransport, public std::enable_shared_from_this<CountingTransport> {
public:
    CountingTransport(std::shared_ptr<SessionTransport> inner, Measures& measures)
        : inner_(std::move(inner)), measures_(measures) {}

    void start() override {
        std::weak_ptr<CountingTransport> weak = weak_from_this();
        inner_->onReady = [weak] {
            if (auto self = weak.lock(); self && self->onReady) self->onReady();
        };
        inner_->onFrame = [weak](const WireHeader& header, std::vector<std::uint8_t> payload) {
            auto self = weak.lock();
            if (!self) return;
            self->measures_.wireBytes += static_cast<std::int64_t>(WireHeader::byteCount + payload.size());
            if (header.kind() == WireHeader::Kind::video && header.keyframe()) ++self->measures_.keyframes;
            if (self->onFrame) self->onFrame(header, std::move(payload));
        };
        inner_->onClose = [weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self || !self->onClose) return;
            auto handler = self->onClose;
            handler(error);
        };
        inner_->start();
    }
    void send(const WireHeader& header, std::span<const std::uint8_t> payload,
              std::optional<VideoFrameTraceToken> token) override {
        inner_->send(header, payload, token);
    }
    void close(std::exception_ptr error) override { inner_->close(error); }

private:
    std::shared_ptr<SessionTransport> inner_;
    Measures& measures_;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Measures measures;

    SimulatedDisplays::shared().setDisplays({{1, Rect{{0, 0}, {static_cast<double>(options.width), static_cast<double>(options.height)}}, true}}, 1);
    SimulatedScreen::shared().setFramePainter([](PixelBuffer& frame, std::uint64_t number) {
        const auto layout = SyntheticFrameMarker::layout(frame.width(), frame.height());
        const auto bytes = SyntheticFrameMarker::payload(static_cast<std::uint32_t>((number + 1) & SyntheticFrameMarker::maximumFrameID));
        if (!layout || !bytes) return;
        auto& plane = frame.planes().front();
        for (int cell = 0; cell < 40; ++cell) {
            const bool one = ((*bytes)[static_cast<std::size_t>(cell / 8)] >> (cell % 8)) & 1;
            for (int row = 0; row < SyntheticFrameMarker::markerHeight; ++row) {
                const std::uint8_t value = (row < SyntheticFrameMarker::cellSize) == one ? 255 : 0;
                auto* pixel = plane.bytes.data() + static_cast<std::size_t>(layout->y + row) * plane.bytesPerRow +
                              static_cast<std::size_t>(layout->x + cell * SyntheticFrameMarker::cellSize) * 4;
                for (int column = 0; column < SyntheticFrameMarker::cellSize * 4; ++column) pixel[column] = value;
            }
        }
    });

    auto environment = HostSessionEnvironment::system(std::make_shared<AsioQueue>("orbitlane.kavri.main"));
    auto hostQueue = environment.queue;
    environment.makeCapture = [&options, hostQueue, &measures] {
        return std::make_shared<BenchCapture>(options, hostQueue, measures);
    };
    environment.screenRecordingPermitted = [] { return true; };
    auto host = HostSession::make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);
    std::atomic<bool> listening{false};
    host->setOnStatus([&](const SessionStatistics& statistics) {
        if (statistics.status == "연결 대기 중") listening = true;
        measures.framesSent = statistics.frames;
    });
    const auto key = SecureTransport::randomKey();
    const std::uint16_t port = 49621;
    host->start(Pairing(randomUuid(), "Bench Mac", "127.0.0.1", port, key));
    for (int i = 0; i < 500 && !listening; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!listening) fail("the host did not listen");

    auto client = ClientSession::make({}, [&measures](const Pairing& pairing, const std::shared_ptr<Queue>& queue) {
        auto connection = NetworkConnection::make(NetworkEndpoint{pairing.host, pairing.port},
                                                  SecureTransport::parameters(pairing.secret));
        return std::make_shared<CountingTransport>(Peer::make(connection, queue, false), measures);
    });
    if (options.codec == "hevc444") client->configureHEVC444(HEVC444Capability::make(options.width, options.height, options.fps));
    if (options.fps == 120) client->configureFrameRate(120);

    // The display: a 60 Hz refresh that shows the oldest ready picture and acknowledges it, and
    // every picture it drops.
    auto display = std::make_shared<AsioQueue>("orbitlane.kavri.display");
    auto playout = std::make_shared<VideoPlayout>(VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0));
    std::atomic<bool> connected{false};
    client->onConnected = [&](std::uint64_t) { connected = true; };
    client->onVideoTiming = [&](const ClientVideoTimingSnapshot& snapshot, std::uint64_t) {
        if (snapshot.sourceCount == 0) return;
        std::lock_guard guard(measures.lock);
        measures.decode.push_back(snapshot.sourceMeanSeconds * 1000);
    };
    client->onVideo = [&, display, playout](std::shared_ptr<PixelBuffer> picture, std::uint64_t generation,
                                            ClientSession::Acknowledge acknowledge) {
        const double at = uptimeSeconds();
        const auto& plane = picture->planes().front();
        const auto marker = SyntheticFrameMarker::decodeBGRA(plane.bytes, picture->width(), picture->height(), plane.bytesPerRow);
        {
            std::lock_guard guard(measures.lock);
            ++measures.framesDecoded;
            const auto captured = marker ? measures.captured.find(*marker) : measures.captured.end();
            if (!marker || captured == measures.captured.end() || *marker <= measures.lastMarker) {
                ++measures.mismatches;
            } else {
                measures.latency.push_back((at - captured->second) * 1000);
                measures.lastMarker = *marker;
                measures.captured.erase(measures.captured.begin(), std::next(captured));
            }
        }
        display->post([playout, picture, generation, acknowledge = std::move(acknowledge)]() mutable {
            playout->offer({std::move(picture), generation, std::move(acknowledge)}, uptimeSeconds());
        });
    };
    auto refresh = display->every(1.0 / 60, [playout] { playout->refresh(uptimeSeconds()); });

    const double cpuStart = cpuSeconds();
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
    const double cpu = cpuSeconds() - cpuStart;

    std::lock_guard guard(measures.lock);
    nlohmann::ordered_json out;
    out["codec"] = options.codec;
    out["width"] = options.width;
    out["height"] = options.height;
    out["fps_target"] = options.fps;
    out["seconds"] = elapsed;
    out["frames_captured"] = measures.framesCaptured;
    out["frames_sent"] = measures.framesSent;
    out["frames_decoded"] = measures.framesDecoded;
    out["fps_decoded"] = static_cast<double>(measures.framesDecoded) / elapsed;
    out["keyframes"] = measures.keyframes.load();
    out["latency_ms"] = {{"p50", percentile(measures.latency, 0.5)},
                         {"p95", percentile(measures.latency, 0.95)},
                         {"max", percentile(measures.latency, 1.0)}};
    out["marker_mismatches"] = measures.mismatches;
    out["host_ms"] = {{"p50", percentile(measures.host, 0.5)}, {"p95", percentile(measures.host, 0.95)}};
    out["decode_ms"] = {{"p50", percentile(measures.decode, 0.5)}};
    out["wire_bytes"] = measures.wireBytes.load();
    out["video_mbps"] = static_cast<double>(measures.wireBytes.load()) * 8 / elapsed / 1e6;
    out["cpu_seconds"] = cpu;
    std::cout << out.dump() << std::endl;
    return 0;
}
