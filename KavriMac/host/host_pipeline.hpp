#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KavriMac/host/host_clipboard_relay.hpp"
#include "KavriMac/host/host_direct_route.hpp"
#include "KavriMac/host/host_encoder_cleanup.hpp"
#include "KavriMac/host/host_input_channel.hpp"
#include "KavriMac/host/host_microphone.hpp"
#include "KavriMac/host/host_pipeline_observer.hpp"
#include "KavriMac/host/host_seats.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "KavriMac/host/host_video_stream.hpp"
#include "KavriMac/host/rate_controller.hpp"
#include "KavriMac/host/send_pacer.hpp"
#include "KavriMac/media/host_display_selection.hpp"
#include "KavriMac/media/stream_resolution.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/session_features.hpp"
#include "core/logger.hpp"
#include "core/queue.hpp"
#include "core/uuid_text.hpp"

namespace kavri {

class DisplayBrightness;
class HostDisplayLease;
class InputSink;
class MacClipboardHistory;
struct MacClipboardPush;

// One authenticated device connection: answers the hello with "ready", dispatches control
// messages, keeps the device alive or drops it; its parts stream the screen, carry the input,
// relay the clipboard and the microphone, and keep the route's state.
//
// Everything runs on the session queue, which is also its lock; every public operation checks
// that it runs there. The session owns the pipeline in its list and hears from it through its
// observer; every callback the pipeline installs elsewhere holds it weakly, so a pipeline the
// session has dropped hears nothing more.
class HostPipeline final : public std::enable_shared_from_this<HostPipeline>, private HostVideoStreamObserver {
public:
    using Size = std::pair<int, int>;
    using DisplayProvider = std::function<HostDisplaySelection(const HostDisplayRequest&)>;
    using MicrophoneWriter = HostMicrophone::Writer;

    static constexpr double livenessInterval = 1.0;
    static constexpr double releaseAfterSilence = 2.0;
    static constexpr double silenceLimit = 8.0;
    static constexpr double videoProgressLimit = 8.0;
    static constexpr double cursorInterval = 1.0 / 30.0;
    static constexpr double displaySwitchDwell = 0.25;
    static constexpr int windowRecoveryCountCap = 8192;

    // What the session hands every new pipeline.
    struct Setup {
        std::shared_ptr<Peer> peer;
        std::shared_ptr<const HostSessionEnvironment> environment;
        std::unique_ptr<InputSink> input;
        std::unique_ptr<MacSystemActions> systemActions;
        bool captureEnabled = true;
        double pointerHeight = 40.0;
        std::shared_ptr<MacClipboardHistory> history;
        DisplayProvider displayProvider;
        std::shared_ptr<HostEncoderCleanup> encoderCleanup;
        MicrophoneWriter microphoneWriter;
        bool microphoneInUse = false;
        SendPacer sendPacer{60};
        RateController rate{VideoCodec::h264, 60};
        // The generation of this pipeline's trace tokens.
        std::uint64_t traceGeneration = 0;
        // The route the connection came by.
        HostDirectRoute::Settings route;
        // The session; none leaves the pipeline unseated and its input admitted.
        std::weak_ptr<HostPipelineObserver> observer;
    };

    explicit HostPipeline(Setup setup);
    ~HostPipeline();
    HostPipeline(const HostPipeline&) = delete;
    HostPipeline& operator=(const HostPipeline&) = delete;

    // Installs the frame and close handlers on the peer and starts the liveness monitor and the
    // cursor timer. Sends nothing.
    void begin();
    // Ends the pipeline because of an error: logs, tells the device, closes, reports.
    void fail(std::exception_ptr error);
    // Ends the pipeline because another connection took its seat; a device that offered the
    // hand-off is told first and its connection lingers until it closes it.
    void replace();
    // Ends the pipeline of a device removed from the host's list: it hears so, and the
    // connection lingers until the device closes it.
    void closeRemoved();
    // Tears the pipeline down, once. The session's callbacks may drop the pipeline meanwhile,
    // so callers keep a reference across the call.
    void close();

    // Dispatches one control message from the device; every refusal throws.
    void control(const Control& control);
    // Sends "ready" the first time, and again when its content can have changed.
    void publishReady();
    // Adopts the state the display lease reports; re-sends "ready" when it changed.
    void refreshOwnedDisplayState();
    // (Re)starts capture on a display.
    void beginCapture(std::uint32_t display);
    // Sends the pointer's place in the picture to a device that draws it, when it changed.
    void publishCursor();
    // Gives the stream, and the virtual display when one is in use, a new size; capture restarts
    // on it. At most one request waits while another runs.
    void resize(Size to);
    // Capture runs with the current encoder: a retired display goes, a waiting resize runs.
    void finishResize();
    // The session's microphone sink and the Mac's use of the virtual microphone; the device hears
    // of a change of the use.
    void setMicrophone(MicrophoneWriter writer, bool inUse);
    // Installs a frame-trace recorder (or none) on the video stream and the input channel.
    void setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder);
    // Pushes a Mac clipboard item to a started device that accepts pushes, replacing a push
    // still under way; does nothing for any other device.
    void push(const MacClipboardPush& item);
    // Sends a new item of the Mac's history to a started device that asked for the history.
    void offerHistory(const Control& item);

    // The failure code and user text the device gets for an error.
    static std::pair<std::uint16_t, std::string> failure(const std::exception_ptr& error,
                                                         const std::function<bool()>& screenRecordingPermitted = {});
    // The status text of the periodic report.
    std::string statusText() const;
    // The video diagnostics of this pipeline at `now`.
    HostVideoDiagnostics videoDiagnostics(double now) const;
    // The capability list of "ready" as it stands.
    std::string readyFeatures() const;
    // The screen as video.
    const HostVideoStream& video() const;
    // The route the connection came by.
    const HostDirectRoute& route() const;
    // The device's input.
    HostInputChannel& input();
    // Tells a started device that asked about its companion which other device is seated, when
    // that changed; the first notice goes out also when none is.
    void showCompanion(const std::optional<HostCompanion>& companion);
    // The kind the hello's device identity names.
    std::optional<DeviceKind> deviceKind() const;

    // The pipeline's identity in seats and input arbitration.
    const Uuid& connectionID() const;
    // The display of the virtual display in use, if any.
    std::optional<std::uint32_t> leasedDisplay() const;

    // The process's one brightness object; made on first use, on the main queue only.
    static DisplayBrightness& sharedBrightness();

private:
    void frameArrived(const WireHeader& header, std::vector<std::uint8_t> payload);
    // Tells the device to start or stop sending its microphone, once per change of the Mac's use.
    void tellMicrophone();
    void transportClosed(std::exception_ptr error);
    void livenessTick();
    void cursorTick();
    void followPointer();
    void report(const std::string& status, bool started);
    void sendIgnoringErrors(const Control& control);
    double now() const;

    // How the clipboard relay's transfers reach the connection (host_pipeline_clipboard.cpp).
    ClipboardTransfer::Link clipboardLink();

    void hello(const Control& control);
    // An "enroll" message: served only after "ready" on a pipeline with an enrollment host.
    void enroll(const Control& control);
    void applyInput(const Control& control);
    void systemAction(std::uint16_t code);
    void brightness(const Control& control);
    void recoverWindows();

    void videoCapturing(std::uint32_t display) override;
    void videoSized(StreamResolution size) override;
    void videoReady() override;
    void videoFailed(std::exception_ptr error) override;

    // In the session's and the device's terms; confined to the session queue.
    Logger sessionLog_{"com.quendrall.kavri", "host-session"};
    const std::shared_ptr<Peer> peer_;
    const std::shared_ptr<Queue> queue_;
    const Uuid connectionID_ = randomUuid();
    const std::shared_ptr<const HostSessionEnvironment> environment_;
    const bool captureEnabled_;
    // What the hello offered.
    SessionFeatures offered_;

    // Liveness, the display the device sees, and its pointer.
    TimerHandle timer_;
    std::optional<Size> requestedVideoSize_;
    bool usesNativeResolution_ = false;
    bool resizeInFlight_ = false;
    std::optional<Size> pendingResize_;
    std::shared_ptr<HostDisplayLease> retiredLease_;
    RemoteDisplayMode requestedDisplayMode_ = RemoteDisplayMode::automatic;
    std::shared_ptr<HostDisplayLease> displayLease_;
    const DisplayProvider displayProvider_;
    RemoteDisplayState displayState_{RemoteDisplayMode::mirror, RemoteDisplayStatus::legacy};
    bool windowRecoveryInFlight_ = false;
    TimerHandle cursorTimer_;
    bool closed_ = false;
    bool started_ = false;
    double lastReceive_;
    std::uint32_t displayID_;
    bool readySent_ = false;
    std::optional<std::pair<std::uint32_t, double>> switchCandidate_;

    const std::weak_ptr<HostPipelineObserver> observer_;
    HostMicrophone microphone_;
    HostDirectRoute route_;
    HostInputChannel input_;
    HostClipboardRelay clipboard_;
    const std::shared_ptr<HostVideoStream> video_;
    // Seating: the device's kind, and the companion it was last told of.
    std::optional<DeviceKind> deviceKind_;
    bool wantsCompanion_ = false;
    std::optional<HostCompanion> shownCompanion_;
    bool companionShown_ = false;
};

}  // namespace kavri
