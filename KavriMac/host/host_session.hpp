#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KavriMac/direct/direct_peer.hpp"

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/host/host_encoder_cleanup.hpp"
#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/host/host_seats.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "KavriMac/host/session_statistics.hpp"
#include "KavriMac/input/input_arbiter.hpp"
#include "KavriMac/media/host_display_selection.hpp"
#include "KavriMac/wire/pairing.hpp"
#include "KavriMac/wire/peer.hpp"
#include "core/uuid_text.hpp"
#include "platform/network/network_listener.hpp"

namespace kavri {

class DirectRemovedPeerStore;
class HandshakeThrottle;
class InputSink;
class MacClipboardHistory;
struct MacClipboardPush;

// The host's session manager: the loopback listener, the connections pending TLS, one pipeline
// per authenticated device, the seat table and input arbiter, the encoder clean-up pool and the
// statistics. Made once for the life of the process.
//
// Every public operation only queues its work on the session queue and returns, so calls made
// one after another run in that order. Everything else runs on that queue, which serves as the
// session's lock; callbacks it installs hold it weakly.
class HostSession : public std::enable_shared_from_this<HostSession>, private HostPipelineObserver {
public:
    using InputSinkFactory = std::function<std::unique_ptr<InputSink>()>;
    using StatusHandler = std::function<void(const SessionStatistics& statistics)>;
    using DisplayProvider = HostPipeline::DisplayProvider;
    using LeaseProvider = std::function<std::shared_ptr<HostDisplayLease>(int width, int height, int fps)>;

    static constexpr std::size_t maximumCandidates = 4;
    static constexpr double maximumPointerHeight = 512;

    // A connection accepted on the direct listener carries its peers and host identity.
    struct DirectContext;

    // The host's session: default input sinks, capture on, the direct route as the process
    // environment switches it.
    static std::shared_ptr<HostSession> make(HostSessionEnvironment environment);
    static std::shared_ptr<HostSession> make(HostSessionEnvironment environment, InputSinkFactory makeInputSink,
                                             bool captureEnabled, bool directEnabled, bool directLoopbackOnly);
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // (Re)starts hosting on 127.0.0.1 at the pairing's port; every outcome arrives as a status.
    void start(const Pairing& pairing);
    // Stops listeners, pending connections and pipelines; any number of times, in any state.
    void stop();

    // The direct route (host_session_direct.cpp); nothing happens while it is switched off.
    static constexpr std::uint16_t defaultDirectPort = 49523;
    // (Re)starts the direct listener with the enrolled devices' keys and its advertisement.
    void startDirect(std::vector<DirectPeer> peers, const Uuid& hostID, std::string name,
                     std::uint16_t port = defaultDirectPort);
    void stopDirect();
    void setDirectPairingPort(std::optional<std::uint16_t> port);
    // What loopback pipelines need to enrol devices; a missing part leaves them without.
    void configureDirectEnrollment(std::shared_ptr<DirectPeerStoring> store,
                                   std::shared_ptr<DirectRemovedPeerStore> removed, std::optional<Uuid> hostID,
                                   std::optional<std::string> name);
    // Told the direct listener's port on the session queue each time one becomes ready.
    void setOnDirectListening(std::function<void(std::uint16_t port)> handler);

    void configurePointer(double height);
    void configureDisplaySelectionProvider(DisplayProvider provider);
    // Installs a selection provider built from a lease provider.
    void configureDisplayProvider(LeaseProvider provider);
    void configure(std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace);
    void clearClipboardHistory();
    // Offers a Mac clipboard item to every started device that accepts pushes, while the history
    // records.
    void pushClipboard(MacClipboardPush item);
    // The sink of the devices' decoded microphone sound, for every pipeline now and later.
    void configureMicrophone(HostPipeline::MicrophoneWriter writer);
    // Whether some application records from the virtual microphone; from any thread.
    void microphoneInUseDidChange(bool inUse);

    // Called on the session queue with a copy of the statistics; may be set from any thread.
    void setOnStatus(StatusHandler handler);
    // Called on the session queue once for every pipeline that closed, with its connection id.
    void setOnPipelineClosed(std::function<void(const Uuid& connectionID)> handler);

    const std::shared_ptr<Queue>& queue() const { return environment_->queue; }

private:
    HostSession(HostSessionEnvironment environment, InputSinkFactory makeInputSink, bool captureEnabled,
                bool directEnabled, bool directLoopbackOnly);

    void startOnQueue(const Pairing& pairing);
    void stopOnQueue();
    void listenerState(const std::shared_ptr<NetworkListener>& from, const ListenerState& state);
    void accept(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<const DirectContext> direct);
    void candidateClosed(const Uuid& candidate, const std::string& source);
    void promote(const std::shared_ptr<Peer>& peer, const Uuid& candidate,
                 const std::shared_ptr<const DirectContext>& direct, const std::string& source);

    // Direct route (host_session_direct.cpp).
    bool admitsDirect(const std::string& source);
    // What a new pipeline gets of its route.
    HostDirectRoute::Settings routeSettings(const std::shared_ptr<const DirectContext>& direct,
                                            const std::string& source);
    void restartDirect(std::vector<DirectPeer> peers, const Uuid& hostID, std::string name, std::uint16_t port);
    void installDirectListener(std::shared_ptr<const DirectContext> context, const std::string& name,
                               std::uint16_t port, bool mayFallback);
    void directListenerState(const std::shared_ptr<NetworkListener>& from, const ListenerState& state,
                             const std::shared_ptr<const DirectContext>& context, const std::string& name,
                             bool mayFallback);
    void stopDirectListener();
    void enrolled(const DirectPeer& peer, const Uuid& hostID, const std::string& name);
    CalendarDate calendarNow() const;
    // What its pipelines tell the session.
    void onHello(HostPipeline& pipeline, HostSeatRole role, const std::optional<DeviceIdentity>& device) override;
    void onSeated() override;
    void onClosed(HostPipeline& pipeline) override;
    void onChange(HostPipeline& pipeline, std::int64_t frames, std::int64_t dropped, std::int64_t inputs,
                  const std::string& status, bool connected) override;
    void report(const std::string& status);

    // Clipboard bridge (host_session_clipboard.cpp).
    void startClipboardWatcher();
    void clipboardCopied(const std::string& text, bool own);
    void pushToPipelines(const MacClipboardPush& item);

    // Seats (host_session_seats.cpp).
    void seat(const HostPipeline& pipeline, HostSeatRole role, const std::optional<DeviceIdentity>& device);
    void seatsChanged();
    bool admitInput(HostPipeline& pipeline) override;
    std::shared_ptr<HostPipeline> pipeline(const std::optional<Uuid>& connectionID) const;
    std::optional<std::uint32_t> sharedDisplay() const override;

    const std::shared_ptr<const HostSessionEnvironment> environment_;
    const std::shared_ptr<HostEncoderCleanup> encoderCleanup_;
    std::shared_ptr<NetworkListener> listener_;
    // The direct route's state; its listener, throttle, proof and enrollment slot in here.
    std::shared_ptr<NetworkListener> directListener_;
    std::shared_ptr<const std::vector<DirectPeer>> directPeers_;
    std::set<Uuid> directCandidateIDs_;
    std::shared_ptr<HandshakeThrottle> directThrottle_;
    std::optional<Uuid> hostID_;
    std::optional<std::string> directName_;
    std::optional<std::uint16_t> directPairingPort_;
    std::shared_ptr<DirectPeerStoring> enrollmentStore_;
    std::shared_ptr<DirectRemovedPeerStore> enrollmentRemoved_;
    std::optional<std::string> enrollmentName_;
    std::optional<Uuid> enrollmentHostID_;
    const bool directEnabled_;
    const bool directLoopbackOnly_;
    std::function<void(std::uint16_t port)> onDirectListening_;
    // The direct listener's TXT record, advertised once the listener has its port.
    std::optional<std::map<std::string, std::string>> directRecord_;
    std::shared_ptr<void> directAdvertisement_;

    std::map<Uuid, std::shared_ptr<Peer>> candidates_;
    std::vector<std::shared_ptr<HostPipeline>> pipelines_;
    HostSeats<Uuid> seats_;
    InputArbiter<Uuid> arbiter_;
    const InputSinkFactory makeInputSink_;
    const bool captureEnabled_;
    SessionStatistics stats_;
    double pointerHeight_ = 40.0;
    DisplayProvider displayProvider_;
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace_;
    HostPipeline::MicrophoneWriter microphoneWriter_;
    bool microphoneInUse_ = false;
    const std::shared_ptr<MacClipboardHistory> history_;

    mutable std::mutex handlersLock_;
    StatusHandler onStatus_;
    std::function<void(const Uuid&)> onPipelineClosed_;
};

}  // namespace kavri
