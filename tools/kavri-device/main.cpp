// Plays the user's iPad on the simulated tailnet: starts its own mesh node as a device, signs it
// in as the user (the browser's step, done here), waits for the host in the host list, opens the
// node's client proxy to it, connects a device session through the proxy with the hello an
// iPad's device app sends (its identity and its own picture size), streams for a few seconds,
// and writes one decoded picture as PNG and the stream's figures as JSON.
//   kavri-device --out FOLDER [--seconds N] [--user LOGIN] [--host NAME] [--wait SECONDS]
//                [--scene desktop|stress]
// --scene names what the Mac's simulated screen shows, for the figures; the run command starts
// the Mac with the same.
// The device keeps its state under $HOME; the tailnet's control folder is $KAVRI_TAILNET_CONTROL.
// When the host paints the synthetic frame marker with its uptime in milliseconds, the figures
// carry capture-to-decoded latency on the machine's one monotonic clock.

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/device/session/video_playout.hpp"
#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/media/stream_resolution.hpp"
#include "KavriMac/mesh/tailnet_service.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/percentile.hpp"
#include "core/uptime.hpp"
#include "platform/capture/screen_scene.hpp"
#include "platform/network/network_connection.hpp"
#include "platform/tailnet/control_plane.hpp"
#include "platform/workspace/bitmap_image.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace kavri;

// Settings for one run, at their defaults until parse overwrites them. Only out has no default,
// and parse refuses to return while it is empty.
struct Options {
    std::filesystem::path out;
    double seconds = 5;
    double wait = 90;
    std::string user = "user@example.com";
    // An empty name accepts whichever host is online and not on standby.
    std::string host;
    ScreenScene scene = ScreenScene::desktop;
};

// Ends the process through std::exit, which does not unwind main, so its locals are not destroyed
// and the service and session are not stopped first. It never returns, so callers can use a
// checked value straight after it.
[[noreturn]] void fail(const std::string& problem) {
    std::cerr << "kavri-device: " << problem << "\n";
    std::exit(1);
}

// Reads the arguments as name and value pairs. A name in last place fails for its missing value
// before it is even looked up, so "--bogus" alone reports a missing value, not an unknown option.
Options parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (index + 1 >= argc) fail("missing value for " + name);
        const std::string value = argv[++index];
        // std::stod throws invalid_argument for text that is no number and out_of_range for one
        // too large. Both derive from logic_error, so the one handler turns either into a message
        // naming the option.
        try {
            if (name == "--out") options.out = value;
            else if (name == "--seconds") options.seconds = std::stod(value);
            else if (name == "--wait") options.wait = std::stod(value);
            else if (name == "--user") options.user = value;
            else if (name == "--host") options.host = value;
            else if (name == "--scene") {
                const auto scene = screenSceneFromString(value);
                if (!scene) fail("--scene must be desktop or stress");
                options.scene = *scene;
            } else fail("unknown option " + name);
        } catch (const std::logic_error&) {
            fail("bad value for " + name);
        }
    }
    if (options.out.empty())
        fail("usage: kavri-device --out FOLDER [--seconds N] [--user LOGIN] [--host NAME] [--wait SECONDS] "
             "[--scene desktop|stress]");
    // Written as a negated range so that NaN, which std::stod accepts as "nan", fails too: each
    // comparison with it is false. 0 is refused and 600 is accepted.
    if (!(options.seconds > 0 && options.seconds <= 600)) fail("--seconds must be within 0 and 600");
    if (!(options.wait > 0 && options.wait <= 3600)) fail("--wait must be within 0 and 3600");
    return options;
}

// What the device saw, guarded by one lock.
struct Figures {
    std::mutex lock;
    // Signalled when status, route or connected changes, the three things main waits for. The
    // other fields change silently, because main reads them only after the run.
    std::condition_variable changed;
    // The newest status main has not yet handled. Main empties it on taking it, and a status that
    // arrives before then replaces the older one.
    std::optional<TailnetStatus> status;
    // Empty until the proxy request answers, then either the pairing to connect with or the error.
    std::optional<std::variant<Pairing, KavriError>> route;
    bool loginRequested = false;
    bool connected = false;
    std::set<std::string> capabilities;
    // The size the session announces, kept apart from width and height below, which come from the
    // decoded pictures themselves.
    int streamWidth = 0;
    int streamHeight = 0;
    std::int64_t decoded = 0;
    // Pictures whose marker could be read. Each adds one entry to latency, so this is also the
    // number of samples behind the latency percentiles.
    std::int64_t markers = 0;
    std::vector<double> latency;
    // Milliseconds, one entry per timing snapshot. Each is already a mean over that snapshot's
    // pictures, so the reported p50 is a median of means.
    std::vector<double> decode;
    // The latest decoded picture. Sharing ownership keeps its pixels alive until main writes the
    // PNG.
    std::shared_ptr<PixelBuffer> sample;
    // Uptime in seconds, meaningful only once decoded is above zero.
    double firstPicture = 0;
    int width = 0;
    int height = 0;
};

// Keeps the connection's ready in the figures: that it came, and its capabilities, which name the
// stream's codec and profile.
class ConnectionFigures : public ClientConnectionObserver {
public:
    explicit ConnectionFigures(Figures& figures) : figures_(figures) {}

    // Only ready counts. Nothing sets connected back to false, so it records that the session
    // became ready once, not that it still is.
    void linkEvent(const ClientLinkEvent& event) override {
        if (event.kind != ClientLinkEvent::Kind::ready) return;
        std::lock_guard lock(figures_.lock);
        figures_.connected = true;
        figures_.changed.notify_all();
    }
    // Replaces the whole set, so the JSON reflects the last one received.
    void capabilities(const std::set<std::string>& capabilities) override {
        std::lock_guard lock(figures_.lock);
        figures_.capabilities = capabilities;
    }

private:
    Figures& figures_;
};

// Keeps the stream's figures from what the device decodes, and hands each picture to the display.
class VideoFigures : public ClientVideoObserver {
public:
    VideoFigures(Figures& figures, std::shared_ptr<Queue> display, std::shared_ptr<VideoPlayout> playout)
        : figures_(figures), display_(std::move(display)), playout_(std::move(playout)) {}

    // Each ready's size names the picture's.
    void videoSize(int width, int height, std::uint64_t) override {
        std::lock_guard lock(figures_.lock);
        figures_.streamWidth = width;
        figures_.streamHeight = height;
    }
    void videoTiming(const ClientVideoTimingSnapshot& snapshot, std::uint64_t) override {
        // A snapshot without pictures has no mean to report, and storing it would pull the median
        // down.
        if (snapshot.sourceCount == 0) return;
        std::lock_guard lock(figures_.lock);
        figures_.decode.push_back(snapshot.sourceMeanSeconds * 1000);
    }
    // Takes the figures under the lock, then passes the picture on to the display queue, where the
    // playout gets it together with its acknowledge callback. The lock is released before the
    // post, so display work never waits inside it.
    void picture(std::shared_ptr<PixelBuffer> picture, std::uint64_t generation, VideoFrameTraceToken,
                 Acknowledge acknowledge) override {
        // The clock is read before the marker is decoded, so the time spent reading the marker
        // does not count as latency.
        const auto now = uptimeNanoseconds() / 1'000'000;
        const auto& plane = picture->planes().front();
        const auto marker = SyntheticFrameMarker::decodeBGRA(plane.bytes, picture->width(), picture->height(), plane.bytesPerRow);
        {
            std::lock_guard lock(figures_.lock);
            // The increment yields the old count, so the time is stored for the first picture
            // only.
            if (figures_.decoded++ == 0) figures_.firstPicture = uptimeSeconds();
            figures_.width = picture->width();
            figures_.height = picture->height();
            figures_.sample = picture;
            if (marker) {
                ++figures_.markers;
                // The marker holds only the low bits of the host's uptime, so the local time is
                // cut to the same bits before the two are compared.
                const auto painted = static_cast<std::uint32_t>(now & SyntheticFrameMarker::maximumFrameID);
                // Masking the unsigned difference keeps it right when the counter wraps between
                // painting and decoding. With a mask of 65535, say, a marker of 65530 read at 5
                // gives 11 ms. This needs the maximum to be one less than a power of two.
                figures_.latency.push_back(static_cast<double>((painted - *marker) & SyntheticFrameMarker::maximumFrameID));
            }
        }
        // The task owns what it uses: a shared playout, its own reference to the picture and the
        // moved callback, with nothing taken from this observer. It must be mutable, since a const
        // lambda could not move its captures out.
        display_->post([playout = playout_, picture, generation, acknowledge = std::move(acknowledge)]() mutable {
            playout->offer({std::move(picture), generation, std::move(acknowledge)}, uptimeSeconds());
        });
    }

private:
    Figures& figures_;
    const std::shared_ptr<Queue> display_;
    const std::shared_ptr<VideoPlayout> playout_;
};

// A decoded BGRA picture as PNG bytes.
std::optional<std::vector<std::uint8_t>> png(const PixelBuffer& picture) {
    const auto& plane = picture.planes().front();
    // Width and height are widened before multiplying, so the byte count is not computed in int.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.height()) * 4);
    for (int row = 0; row < picture.height(); ++row) {
        // Source rows are bytesPerRow apart, which may exceed width times 4 when rows are padded.
        // Target rows are packed, so the two pointers are worked out separately for each row.
        const auto* source = plane.bytes.data() + static_cast<std::size_t>(row) * plane.bytesPerRow;
        auto* target = rgba.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.width()) * 4;
        for (int column = 0; column < picture.width(); ++column, source += 4, target += 4) {
            // Swaps blue and red and forces full opacity: the bytes 10, 20, 30, 0 become 30, 20,
            // 10, 255.
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            target[3] = 255;
        }
    }
    auto image = BitmapImage::fromRGBA(picture.width(), picture.height(), std::move(rgba));
    return image ? image->pngRepresentation() : std::nullopt;
}

}  // namespace

// Runs in strict order: sign in and find a host, open the proxy, connect the session, stream,
// stop, then write the results. Callbacks on other threads only fill figures, and main waits on
// its condition variable between steps. Any failed step ends the process with status 1.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::filesystem::create_directories(options.out);
    const char* controlFolder = std::getenv(ControlPlane::folderVariable);
    if (!controlFolder) fail(std::string(ControlPlane::folderVariable) + " names no control folder");

    // Declared ahead of the queue and the service so that it is destroyed after them, because
    // their callbacks hold it by reference.
    Figures figures;
    auto main = std::make_shared<AsioQueue>("orbitlane.kavri.main");
    auto service = TailnetService::make(TailnetService::standardEnvironment(main));
    // The handler is queued before start is called below. It only stores the status and wakes
    // main, which does the actual work on its own thread.
    main->post([&] {
        service->setOnStatus([&](const TailnetStatus& status) {
            std::lock_guard guard(figures.lock);
            figures.status = status;
            figures.changed.notify_all();
        });
    });
    service->start("device", "iPad", std::nullopt);

    // Sign in and find the host.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.wait);
    std::optional<RemoteMac> host;
    std::string signedInURL;
    std::unique_lock guard(figures.lock);
    while (!host) {
        // The second check is needed because the wait succeeds whenever a status is present.
        // Without it, a steady flow of statuses that list no usable host would keep the loop
        // running past the deadline.
        if (!figures.changed.wait_until(guard, deadline, [&] { return figures.status.has_value(); }) ||
            std::chrono::steady_clock::now() > deadline) {
            fail("no host came online within the wait");
        }
        const auto status = *figures.status;
        // Emptied so that the next wait sleeps until a newer status comes instead of handling this
        // one again.
        figures.status.reset();
        // Setting the variable to anything, even an empty value, turns the trace on.
        if (std::getenv("KAVRI_DEVICE_TRACE"))
            std::cerr << "status " << status.state.value_or("-") << " " << status.authURL.value_or("-") << " "
                      << status.error.value_or("-") << " hosts " << (status.hosts ? status.hosts->size() : 0) << "\n";
        const bool hasAddress = status.authURL && !status.authURL->empty();
        // Asks for a sign-in address only when the node needs one and has not given it. The flag
        // limits this to one request per run, however many such statuses arrive.
        if (status.state == "NeedsLogin" && !hasAddress && !figures.loginRequested) {
            figures.loginRequested = true;
            service->requestLogin([](std::optional<KavriError> error) {
                if (error) std::cerr << "kavri-device: sign-in request failed: " << error->what() << "\n";
            });
        }
        // The same address may come in several statuses, so it is completed once. A different
        // address later is completed as well.
        if (hasAddress && *status.authURL != signedInURL) {
            signedInURL = *status.authURL;
            // Released while signing in so that the status handler can store new statuses
            // meanwhile instead of blocking on the lock.
            guard.unlock();
            try {
                ControlPlane(controlFolder).completeLogin(signedInURL, options.user, false);
            } catch (const std::exception& error) {
                fail(std::string("sign-in failed: ") + error.what());
            }
            guard.lock();
        }
        if (status.state == "Running" && status.hosts) {
            // There is no break, so the last matching entry wins. An entry that does not say
            // whether it is on standby counts as not on standby.
            for (const auto& entry : *status.hosts) {
                if (entry.online && !entry.standby.value_or(false) && (options.host.empty() || entry.name == options.host))
                    host = entry;
            }
        }
    }
    guard.unlock();
    std::cerr << "kavri-device: connecting to " << host->name << " through the node's client proxy\n";

    service->connect(*host, [&](std::variant<Pairing, KavriError> result) {
        std::lock_guard lock(figures.lock);
        figures.route = std::move(result);
        figures.changed.notify_all();
    });
    guard.lock();
    // The result is not needed, since the route itself shows whether an answer came before the
    // deadline.
    figures.changed.wait_until(guard, deadline, [&] { return figures.route.has_value(); });
    if (!figures.route) fail("the client proxy did not open");
    if (auto* error = std::get_if<KavriError>(&*figures.route)) fail(std::string("the client proxy failed: ") + error->what());
    const Pairing pairing = std::get<Pairing>(*figures.route);
    guard.unlock();

    // The session over the proxy, played out on a 60 Hz display that acknowledges every picture.
    auto client = ClientSession::make({}, [](const Pairing& pairing, const std::shared_ptr<Queue>& queue) {
        auto connection = NetworkConnection::make(NetworkEndpoint{pairing.host, pairing.port},
                                                  SecureTransport::parameters(pairing.secret));
        return Peer::make(connection, queue, false);
    });
    // A 12.9-inch iPad: 1366 x 1024 points at two pixels a point, within the device's decode
    // budget. The host sizes a virtual display for it.
    const auto native = StreamResolution::requested(Size{1366, 1024}, 2.0, StreamResolution::decodeBudgetArea);
    if (!native) fail("the iPad's own size gives no picture size");
    // The identity is random, so each run appears as a different device. It and the picture size
    // are set before connect.
    client->configureDevice(DeviceIdentity{randomUuid(), DeviceKind::iPad});
    client->configureNativeVideoSize(native->width, native->height);
    auto display = std::make_shared<AsioQueue>("orbitlane.kavri.display");
    auto playout = std::make_shared<VideoPlayout>(VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0));
    auto connection = std::make_shared<ConnectionFigures>(figures);
    client->setConnectionObserver(connection);
    auto video = std::make_shared<VideoFigures>(figures, display, playout);
    client->setVideoObserver(video);
    // Refreshes run on the display queue, the same one the observer posts its offers to.
    auto refresh = display->every(1.0 / 60, [playout] { playout->refresh(uptimeSeconds()); });
    const double connectStarted = uptimeSeconds();
    client->connect(pairing);
    guard.lock();
    // Connecting has its own limit of 30 seconds, separate from --wait.
    if (!figures.changed.wait_for(guard, std::chrono::seconds(30), [&] { return figures.connected; }))
        fail("the device session did not connect");
    const double connectedAt = uptimeSeconds();
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    client->stop();
    // Taken after stop returns, so the frame rate divides by the time really spent, not by the
    // seconds asked for: 290 pictures over 5.0 seconds give 58.
    const double elapsed = uptimeSeconds() - connectedAt;
    // The refresh timer keeps running through this pause, so pictures already handed to the
    // display can still be shown or dropped before the counts are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    refresh->cancel();
    service->stop();

    guard.lock();
    // The ordered type writes the keys in the order they are added here.
    nlohmann::ordered_json out;
    out["host"] = host->name;
    out["route"] = "tailnet client proxy " + pairing.host + ":" + std::to_string(pairing.port);
    out["connect_seconds"] = connectedAt - connectStarted;
    out["seconds"] = elapsed;
    out["frames_decoded"] = figures.decoded;
    out["fps_decoded"] = static_cast<double>(figures.decoded) / elapsed;
    // Measured from the moment main saw the connection, and 0 when no picture came.
    out["first_picture_seconds"] = figures.decoded > 0 ? figures.firstPicture - connectedAt : 0;
    const bool hevc = figures.capabilities.count(std::string(Capability::hevc)) > 0;
    // This capability arrives as a name, an equals sign and a value, so only the front is matched.
    // It affects the profile only when HEVC itself is present.
    const bool fullChroma = std::any_of(figures.capabilities.begin(), figures.capabilities.end(),
                                        [](const std::string& token) { return token.starts_with(std::string(Capability::hevc444) + "="); });
    out["scene"] = toString(options.scene);
    out["codec"] = hevc ? "hevc" : "h264";
    out["profile"] = hevc ? (fullChroma ? "main44410" : "main") : "high";
    out["asked_width"] = native->width;
    out["asked_height"] = native->height;
    out["virtual_display"] = figures.capabilities.count(std::string(Capability::virtualDisplay)) > 0;
    out["stream_width"] = figures.streamWidth;
    out["stream_height"] = figures.streamHeight;
    out["width"] = figures.width;
    out["height"] = figures.height;
    out["markers_read"] = figures.markers;
    out["latency_ms"] = {{"p50", percentile(figures.latency, 0.5)},
                         {"p95", percentile(figures.latency, 0.95)},
                         {"max", percentile(figures.latency, 1.0)}};
    out["decode_ms"] = {{"p50", percentile(figures.decode, 0.5)}};
    out["shown"] = playout->shown();
    out["dropped"] = playout->dropped();
    // Written before the check for a picture, so a run that decoded nothing still leaves its
    // figures behind, though it exits with status 1.
    std::ofstream(options.out / "stream.json") << out.dump(2) << "\n";
    std::cout << out.dump() << std::endl;
    if (!figures.sample) fail("no picture was decoded");
    auto bytes = png(*figures.sample);
    if (!bytes) fail("the picture could not be written as PNG");
    std::ofstream(options.out / "device-frame.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return 0;
}
