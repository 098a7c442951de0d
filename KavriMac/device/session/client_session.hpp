#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/clipboard/clipboard_upload.hpp"
#include "KavriMac/device/direct/direct_enrollment_client.hpp"
#include "KavriMac/device/session/client_audio_observer.hpp"
#include "KavriMac/device/session/client_clipboard_observer.hpp"
#include "KavriMac/device/session/client_connection_observer.hpp"
#include "KavriMac/device/session/client_desktop_observer.hpp"
#include "KavriMac/device/session/client_link_event.hpp"
#include "KavriMac/device/session/client_video_decode_worker.hpp"
#include "KavriMac/device/session/client_video_observer.hpp"
#include "KavriMac/device/session/clipboard_download.hpp"
#include "KavriMac/device/session/history_text_request.hpp"
#include "KavriMac/device/session/video_decode_delivery_queue.hpp"
#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/media/host_display_policy.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "KavriMac/wire/pairing.hpp"
#include "KavriMac/wire/remote_display.hpp"
#include "KavriMac/wire/session_transport.hpp"
#include "KavriMac/wire/video_frame_window.hpp"
#include "core/logger.hpp"
#include "core/queue.hpp"
#include "platform/network/network_parameters.hpp"

namespace boost::asio {
class io_context;
}

namespace kavri {

class Bundle;

// Where a ClientSession runs: its queue, its decode lanes' queues, and the sockets' context.
struct ClientSessionEnvironment {
    // The session's serial queue; by default "orbitlane.kavri.client" on the process's pool.
    std::shared_ptr<Queue> queue;
    // Makes each decode lane's serial queue; by default "orbitlane.kavri.client.video".
    ClientVideoDecodeWorker::LaneQueueFactory makeLaneQueue;
    // The context of the default transport's sockets; none for the process's pool. Must outlive
    // the session.
    boost::asio::io_context* io = nullptr;
    // File access for file uploads, checked and opened on its queue; none: the real file system
    // on "orbitlane.kavri.clipboard-files".
    std::optional<ClipboardFiles> clipboardFiles;
    // Seconds a file upload may take to open.
    double clipboardOpenTimeout = 10;
};

// The device's half of one session with one host: connection, hello, liveness and
// reconnection, frame dispatch, video decoding with ordered delivery and acknowledgement, and the
// device's own controls and microphone.
//
// Every operation hops onto the session queue and returns at once; every observer is called
// there. Observers are held weakly and set before connecting. Transport, timer and decode
// callbacks hold the session weakly and carry their generation.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    using TransportFactory =
        std::function<std::shared_ptr<SessionTransport>(const Pairing& pairing, const std::shared_ptr<Queue>& queue)>;
    using Acknowledge = ClientVideoObserver::Acknowledge;
    using Spellings = std::function<std::set<std::string>(std::string_view key)>;
    // How an upload ended: the host's confirmation text, or the error.
    using ClipboardResult = ClientClipboardObserver::ClipboardResult;

    static constexpr double heartbeatInterval = 1.0;
    static constexpr double heartbeatLimit = 6.0;
    static constexpr double hostFailureWindow = 2.0;
    static constexpr double reconnectDelay = 0.5;
    static constexpr double retryDelay = 1.5;
    static constexpr std::size_t maximumPings = 8;
    static constexpr int unreachableAfter = 2;

    static std::shared_ptr<ClientSession> make(ClientSessionEnvironment environment = {},
                                               TransportFactory transport = {});
    static std::shared_ptr<ClientSession> make(ClientSessionEnvironment environment,
                                               ClientVideoDecodeWorker::SynchronousDecode synchronousVideoDecode,
                                               TransportFactory transport);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Configuration.
    void configure(std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace);
    void configureHEVC444(std::optional<HEVC444Capability> capability);
    void configureAsynchronousVideoDecoding(bool asynchronous);
    void configureInputOnly(bool inputOnly);
    void configureDisplayMode(RemoteDisplayMode mode);
    void configureFrameRate(int framesPerSecond);
    void configureVideoSize(int width, int height);
    void configureNativeVideoSize(int width, int height);
    void configureDevice(std::optional<DeviceIdentity> identity);
    // Where a host enrolled over the pairing key is saved, and the name the device offers.
    void configureDirectEnrollment(std::shared_ptr<DirectPeerStoring> store, std::optional<std::string> name);
    // The enrolled host and an endpoint discovery found for it; with the direct route switched
    // on, the next connection tries them before the pairing record's host.
    void configureDirect(std::optional<DirectPeer> peer, std::optional<NetworkEndpoint> endpoint);
    // Whether the owner takes items the host pushes; switching off cancels a push under way.
    void configureAcceptsClipboardPush(bool accepts);
    // Who hears of clipboard items and the host's history; held weakly, so an owner that goes
    // away hears nothing more.
    void setClipboardObserver(std::weak_ptr<ClientClipboardObserver> observer);
    // Who hears of the host's pointer, brightness, display and windows; held weakly.
    void setDesktopObserver(std::weak_ptr<ClientDesktopObserver> observer);
    // Who hears the host's sound and its microphone requests; held weakly.
    void setAudioObserver(std::weak_ptr<ClientAudioObserver> observer);
    // Who hears of the connection's status, link and end; held weakly.
    void setConnectionObserver(std::weak_ptr<ClientConnectionObserver> observer);
    // Who shows the pictures and hears of the stream's size, colour, decoder and timing; held
    // weakly. Without one, every picture counts as shown once decoded.
    void setVideoObserver(std::weak_ptr<ClientVideoObserver> observer);

    // Lifecycle.
    void connect(const Pairing& pairing);
    void stop();
    void suspend();
    void resume(const std::optional<Pairing>& pairing);

    // Queries.
    bool isCurrentGeneration(std::uint64_t generation) const;
    bool isCurrentVideoGeneration(std::uint64_t generation) const;
    std::uint64_t currentVideoGeneration() const;

    // The device's own traffic.
    void send(const Control& control);
    void sendMicrophone(std::vector<std::uint8_t> data);
    void reportMicrophoneUnavailable();
    void bringWindowsToRemoteDisplay();
    void selectHistory(std::uint64_t id, std::optional<std::uint64_t> epoch);
    // Sends one item to the Mac's clipboard, replacing an upload under way; the end comes through
    // the clipboard observer's clipboardDone with the host's text or the error.
    void sendClipboard(Clipboard::Kind kind, ClipboardUpload::Source source);

    // The text the owner shows for a failed upload.
    static std::string clipboardFailureMessage(const std::exception_ptr& error);

    // The device's text for a failure message from the host.
    static std::string failureStatus(std::uint16_t code, std::string_view text, const Spellings& spellings = catalogSpellings);
    // Every spelling of one localisable text: the key and its text in each localisation of the
    // main bundle, whatever language the device uses.
    static std::set<std::string> catalogSpellings(std::string_view key);
    // The same, from the localisations of `bundle`.
    static std::set<std::string> spellingsIn(const Bundle& bundle, std::string_view key);

    const std::shared_ptr<Queue>& queue() const { return queue_; }
    const std::shared_ptr<ClientVideoDecodeWorker>& videoDecoder() const { return videoDecoder_; }

private:
    struct CompletedVideo {
        WireHeader header;
        DecodedVideoFrame frame;
        double completedAt = 0;
    };
    struct Timing {
        std::int64_t count = 0;
        double total = 0;
        double maximum = 0;
        void add(double seconds);
        double mean() const { return count > 0 ? total / static_cast<double>(count) : 0; }
    };

    ClientSession(ClientSessionEnvironment environment, ClientVideoDecodeWorker::SynchronousDecode decode,
                  TransportFactory transport);

    // All below run on the session queue.
    void onQueue(std::function<void(ClientSession& session)> work);
    double now() const { return queue_->now(); }
    void restart();
    void teardown();
    void publishGenerationGate();
    void restartIfDesired();
    std::shared_ptr<SessionTransport> makeDefaultTransport(const Pairing& pairing);
    void hello(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport);
    std::string helloFeatures() const;
    void ready(const Control& control);

    // Liveness (client_session_link.cpp).
    void startHeartbeat(std::uint64_t epoch);
    void heartbeatTick(std::uint64_t epoch);
    void pong();
    void transportClosed(std::uint64_t epoch, std::exception_ptr error);
    void closeVideoConnection(const std::shared_ptr<SessionTransport>& transport, std::exception_ptr error);

    // Dispatch (client_session_dispatch.cpp).
    void frame(std::uint64_t epoch, const std::weak_ptr<SessionTransport>& weakTransport, const WireHeader& header,
               std::vector<std::uint8_t> payload);
    void control(const Control& control);
    void failureNotice(const Control& control);

    // Clipboard (client_session_clipboard.cpp).
    void clipboard(const Control& control);
    void beginUpload(std::unique_ptr<ClipboardUpload> upload, std::uint64_t epoch,
                     const std::shared_ptr<SessionTransport>& transport);
    void pump();
    void completeClipboard(ClipboardResult result, std::uint64_t epoch);
    void clipboardReply(const Control& control);
    void pushStep(const Control& control, std::uint64_t epoch);
    void pushChunk(std::span<const std::uint8_t> chunk);
    void cancelPush();
    // The connection is going away: an upload ends with its error, a push is dropped silently.
    void endClipboard();

    // Video (client_session_video.cpp).
    void video(const WireHeader& header, std::vector<std::uint8_t> payload);
    void decoded(std::uint64_t epoch, const std::weak_ptr<SessionTransport>& weakTransport, const WireHeader& header,
                 bool requiredHardware, double receivedAt, ClientVideoDecodeResult result, double completedAt,
                 std::shared_ptr<VideoFrameTraceRecorder> trace, VideoFrameTraceToken token);
    void deliverCompletedVideo(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport);
    void acknowledge(std::uint64_t epoch, const std::weak_ptr<SessionTransport>& weakTransport, const WireHeader& header,
                     double completedAt, double requestedAt, std::optional<VideoFrameTraceToken> token);
    Acknowledge acknowledgement(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport,
                                const WireHeader& header, double completedAt, std::optional<VideoFrameTraceToken> token);
    bool isLive(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport) const;
    void resetVideoTiming();
    std::shared_ptr<VideoFrameTraceRecorder> enabledTrace() const;

    const std::shared_ptr<Queue> queue_;
    boost::asio::io_context* const io_;
    const Logger log_{"com.quendrall.kavri", "client-session"};
    std::shared_ptr<ClientVideoDecodeWorker> videoDecoder_;

    mutable std::mutex generationGateLock_;
    std::uint64_t gateEpoch_ = 0;
    bool gateActive_ = false;

    std::shared_ptr<SessionTransport> peer_;
    TimerHandle timer_;
    TimerHandle reconnect_;
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace_;
    std::optional<Pairing> pairing_;
    std::uint64_t generation_ = 0;
    bool desired_ = false;
    std::optional<std::uint64_t> connectedGeneration_;
    bool suspended_ = false;
    bool replaced_ = false;
    std::optional<double> linkReadyAt_;
    ClientLinkLoss linkLoss_;
    std::optional<std::pair<std::uint16_t, double>> hostFailure_;
    std::optional<std::uint64_t> transportReadyGeneration_;
    int failuresBeforeReady_ = 0;
    std::optional<std::string> blocker_;
    std::uint32_t expected_ = 0;
    double lastReceive_ = 0;
    int requestedFPS_ = 60;
    int requestedVideoWidth_ = 1920;
    int requestedVideoHeight_ = 1080;
    int requestedNativeVideoWidth_ = 0;
    int requestedNativeVideoHeight_ = 0;
    RemoteDisplayMode requestedDisplayMode_ = RemoteDisplayMode::automatic;
    bool requestedInputOnly_ = false;
    std::optional<DeviceIdentity> deviceIdentity_;
    std::optional<DirectPeer> directPeer_;
    std::optional<NetworkEndpoint> directEndpoint_;
    std::shared_ptr<DirectPeerStoring> enrollmentStore_;
    std::optional<std::string> enrollmentName_;
    std::optional<DirectEnrollmentClient> enrollment_;
    bool supportsWindowRecovery_ = false;
    bool supportsResize_ = false;
    bool supportsSystemActions_ = false;
    std::int64_t reportedFormatRevision_ = 0;
    std::optional<Uuid> reportedDecoderID_;
    bool videoReceiveActive_ = false;
    VideoDecodeDeliveryQueue<CompletedVideo> completedVideo_{VideoFrameWindow::maximum};
    VideoReceiveWindow receiveWindow_;
    std::optional<std::int64_t> selectedVideoWindow_;
    std::optional<HEVC444Capability> hevc444Capability_;
    bool rejectedHEVC444_ = false;
    bool activeHEVC444_ = false;
    bool asynchronousVideoDecoding_ = false;
    std::optional<std::int32_t> decoderRealTimePropertyStatus_;
    std::optional<std::int32_t> decoderRealTimeQueryStatus_;
    std::optional<bool> decoderUsesRealTime_;
    bool microphoneRequested_ = false;
    bool supportsMicrophone_ = false;
    std::uint32_t microphoneSequence_ = 0;
    std::vector<double> pingsSent_;
    double roundTrip_ = 0;
    std::int64_t videoBytes_ = 0;
    double videoTimingStartedAt_ = 0;
    Timing submission_;
    Timing source_;
    Timing delivered_;
    Timing acknowledgementTiming_;
    std::unique_ptr<ClipboardUpload> outgoing_;
    std::optional<std::uint64_t> outgoingGeneration_;
    bool openingClipboard_ = false;
    std::uint64_t uploadSerial_ = 0;
    std::unique_ptr<ClipboardDownload> incomingPush_;
    bool acceptsClipboardPush_ = true;
    std::weak_ptr<ClientClipboardObserver> clipboardObserver_;
    std::weak_ptr<ClientDesktopObserver> desktopObserver_;
    std::weak_ptr<ClientAudioObserver> audioObserver_;
    std::weak_ptr<ClientConnectionObserver> connectionObserver_;
    std::weak_ptr<ClientVideoObserver> videoObserver_;
    HistoryTextRequest historyText_;
    const ClipboardFiles clipboardFiles_;
    const double clipboardOpenTimeout_;
    const TransportFactory makeTransport_;
};

}  // namespace kavri
