/*
 * Carries a connection from the listener to a running pipeline. startOnQueue() opens the loopback
 * listener, accept() holds a new connection as a candidate, and promote() moves it to pipelines_
 * once its peer is ready. The pipeline then reports back through onHello(), onSeated(), onClosed()
 * and onChange(), which keep the seats, the arbiter and stats_ current. Public operations here
 * post to the session queue, apart from the two handler setters, which take handlersLock_.
 * stopOnQueue() takes down listeners, candidates and pipelines, and also runs first in a restart.
 */
#include "KavriMac/host/host_session.hpp"

#include <algorithm>
#include <cmath>

#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_txt.hpp"
#include "KavriMac/direct/handshake_throttle.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/input/mac_system_actions.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/localization.hpp"

namespace kavri {
namespace {

// Reported both when setting up the listener throws and when a started listener fails later.
constexpr std::string_view couldNotPrepare = "연결을 준비하지 못했어요. 다시 시도해 주세요.";
constexpr const char* loopbackHost = "127.0.0.1";

}  // namespace

std::shared_ptr<HostSession> HostSession::make(HostSessionEnvironment environment) {
    return make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, DirectFeature::enabled(),
                false);
}

std::shared_ptr<HostSession> HostSession::make(HostSessionEnvironment environment, InputSinkFactory makeInputSink,
                                               bool captureEnabled, bool directEnabled, bool directLoopbackOnly) {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<HostSession> session(new HostSession(std::move(environment), std::move(makeInputSink),
                                                         captureEnabled, directEnabled, directLoopbackOnly));
    // Runs after construction because shared_from_this() and weak_from_this() work only once a
    // shared_ptr owns the session.
    session->startClipboardWatcher();
    return session;
}

// The initializers of encoderCleanup_ and history_ read environment_, so environment_ must stay
// declared before them in the class; the argument itself has been moved from by then.
HostSession::HostSession(HostSessionEnvironment environment, InputSinkFactory makeInputSink, bool captureEnabled,
                         bool directEnabled, bool directLoopbackOnly)
    : environment_(std::make_shared<const HostSessionEnvironment>(std::move(environment))),
      encoderCleanup_(environment_->encoderCleanup
                          ? HostEncoderCleanup::make(HostEncoderCleanup::defaultCapacity, environment_->encoderCleanup)
                          : HostEncoderCleanup::make(HostEncoderCleanup::defaultCapacity)),
      directThrottle_(std::make_shared<HandshakeThrottle>()),
      directEnabled_(directEnabled),
      directLoopbackOnly_(directLoopbackOnly),
      makeInputSink_(std::move(makeInputSink)),
      captureEnabled_(captureEnabled),
      history_(std::make_shared<MacClipboardHistory>(environment_->main, environment_->clipboardContext().pasteboard,
                                                     environment_->clipboardContext().pictures)) {}

void HostSession::start(const Pairing& pairing) {
    queue()->post([self = shared_from_this(), pairing] { self->startOnQueue(pairing); });
}

void HostSession::stop() {
    queue()->post([self = shared_from_this()] {
        self->stopOnQueue();
        self->report(L("중지됨"));
    });
}

void HostSession::startOnQueue(const Pairing& pairing) {
    // Comes before anything is set up, since it resets hostID_ and listener_, which are assigned
    // below. A start while hosting therefore also closes the running pipelines.
    stopOnQueue();
    history_->resume();
    std::shared_ptr<NetworkListener> made;
    try {
        pairing.validate();
        hostID_ = enrollmentHostID_;
        auto parameters = SecureTransport::parameters(pairing.secret);
        // Binding to the loopback address means that only connections from this Mac reach the
        // listener.
        parameters.requiredLocalEndpoint = NetworkEndpoint{loopbackHost, pairing.port};
        made = environment_->io ? NetworkListener::make(parameters, 0, *environment_->io)
                                : NetworkListener::make(parameters, 0);
    } catch (const std::exception&) {
        report(L(couldNotPrepare));
        return;
    }
    listener_ = made;
    // The session owns the listener and the listener owns these handlers, so strong captures would
    // form a cycle and neither would be freed.
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<NetworkListener> weakListener = made;
    made->setStateHandler([weak, weakListener](const ListenerState& state) {
        auto self = weak.lock();
        if (self) self->listenerState(weakListener.lock(), state);
    });
    made->setNewConnectionHandler([weak](std::shared_ptr<NetworkConnection> connection) {
        if (auto self = weak.lock())
            self->accept(std::move(connection), nullptr);
        else
            connection->cancel();
    });
    // Started last, so that no state or connection can arrive before the handlers are in place.
    made->start(queue());
}

void HostSession::listenerState(const std::shared_ptr<NetworkListener>& from, const ListenerState& state) {
    // Ignores events of a listener that has since been replaced. The null check matters after a
    // stop: listener_ is then null, and an expired listener would compare equal to it.
    if (from != listener_ || !from) return;
    switch (state.kind) {
    case ListenerState::Kind::ready:
        report(L("연결 대기 중"));
        break;
    case ListenerState::Kind::failed:
        // Stopping comes first so that the failure text is reported after any status the closing
        // pipelines send.
        stopOnQueue();
        report(L(couldNotPrepare));
        break;
    default:
        break;
    }
}

void HostSession::accept(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<const DirectContext> direct) {
    // Both routes share this limit: with four candidates pending, a fifth connection is cancelled
    // at once. A place frees up when a candidate closes or is promoted.
    if (candidates_.size() >= maximumCandidates) {
        connection->cancel();
        return;
    }
    auto remote = connection->remoteEndpoint();
    // Connections without a remote endpoint all get the same key, and so share one throttle
    // record.
    std::string source = DirectSourceAddress::key(remote.value_or(NetworkEndpoint{"unknown", 0}));
    if (direct && !admitsDirect(source)) {
        connection->cancel();
        return;
    }
    auto candidate = randomUuid();
    auto peer = Peer::make(std::move(connection), queue(), direct != nullptr);
    candidates_[candidate] = peer;
    if (direct) directCandidateIDs_.insert(candidate);
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<Peer> weakPeer = peer;
    // The callback keeps the candidate's id and source by value, so it needs neither the
    // connection nor the peer when it runs.
    peer->onClose = [weak, candidate, source](std::exception_ptr) {
        if (auto self = weak.lock()) self->candidateClosed(candidate, source);
    };
    // The peer stores this callback, so capturing it strongly would make it keep itself alive.
    peer->onReady = [weak, weakPeer, candidate, direct, source] {
        auto self = weak.lock();
        auto ready = weakPeer.lock();
        if (self && ready) self->promote(ready, candidate, direct, source);
    };
    peer->start();
}

void HostSession::candidateClosed(const Uuid& candidate, const std::string& source) {
    candidates_.erase(candidate);
    // A direct candidate that never finished counts against its source address.
    if (directCandidateIDs_.erase(candidate) > 0) directThrottle_->recordFailure(source, calendarNow());
}

// Runs when a candidate's peer is ready: takes it out of the candidate table, fills a Setup from
// the session's current settings and starts a pipeline. The pipeline has no seat yet; that follows
// from onHello().
void HostSession::promote(const std::shared_ptr<Peer>& peer, const Uuid& candidate,
                          const std::shared_ptr<const DirectContext>& direct, const std::string& source) {
    // A candidate closed by a stop is gone from the table: its late TLS completion does nothing.
    auto found = candidates_.find(candidate);
    if (found == candidates_.end() || found->second != peer) return;
    candidates_.erase(found);
    // Removed here so that a later close is not recorded as a failed handshake by
    // candidateClosed().
    directCandidateIDs_.erase(candidate);
    stats_.connections += 1;

    HostPipeline::Setup setup;
    setup.peer = peer;
    setup.environment = environment_;
    setup.input = makeInputSink_();
    setup.systemActions = environment_->makeSystemActions
                              ? environment_->makeSystemActions()
                              : std::make_unique<MacSystemActions>(*environment_->main, *environment_->userInitiated,
                                                                   *environment_->userInitiated);
    setup.captureEnabled = captureEnabled_;
    // Copied at this moment: configurePointer() changes the height for pipelines promoted
    // afterwards, not for those already running.
    setup.pointerHeight = pointerHeight_;
    setup.history = history_;
    setup.displayProvider = displayProvider_;
    setup.encoderCleanup = encoderCleanup_;
    setup.microphoneWriter = microphoneWriter_;
    setup.microphoneInUse = microphoneInUse_;
    setup.sendPacer = SendPacer(60, 1.5);
    setup.rate = RateController(VideoCodec::h264, 60, RateController::referencePixels,
                                static_cast<int>(VideoFrameWindow::legacy));
    // The count was raised above, so the first promoted connection gets generation 1 and the next
    // one 2.
    setup.traceGeneration = static_cast<std::uint64_t>(stats_.connections);
    // The aliasing form: the observer base is private, so the standard conversion cannot see it.
    auto self = shared_from_this();
    setup.observer = std::shared_ptr<HostPipelineObserver>(self, static_cast<HostPipelineObserver*>(self.get()));
    // Has to happen before setup is moved into the pipeline below, as setup.input goes with it.
    setup.input->enableHangulReplacements(*queue());
    setup.route = routeSettings(direct, source);
    auto pipeline = std::make_shared<HostPipeline>(std::move(setup));
    pipeline->setVideoFrameTrace(videoFrameTrace_);

    // Listed before begin(), so that an onClosed() raised while it begins finds the pipeline to
    // remove.
    pipelines_.push_back(pipeline);
    pipeline->begin();
}

void HostSession::onHello(HostPipeline& pipeline, HostSeatRole role, const std::optional<DeviceIdentity>& device) {
    seat(pipeline, role, device);
}

void HostSession::onSeated() { seatsChanged(); }

// Forgets a pipeline in the list, the seats and the arbiter. The id is copied and hadSeat worked
// out first, because the removals below destroy what they are read from. A pipeline that closes
// before it was seated leaves the seats unchanged, so seatsChanged() is skipped.
void HostSession::onClosed(HostPipeline& closed) {
    const auto id = closed.connectionID();
    const auto& seated = seats_.seats();
    bool hadSeat = std::any_of(seated.begin(), seated.end(), [&](const auto& seat) { return seat.id == id; });
    std::erase_if(pipelines_, [&](const auto& pipeline) { return pipeline.get() == &closed; });
    seats_.remove(id);
    arbiter_.leave(id);
    if (hadSeat) seatsChanged();
    std::function<void(const Uuid&)> observer;
    {
        // The handler is copied under the lock and called outside it, so it may itself call
        // setOnPipelineClosed() without deadlocking.
        std::lock_guard guard(handlersLock_);
        observer = onPipelineClosed_;
    }
    if (observer) observer(id);
}

void HostSession::onChange(HostPipeline& changed, std::int64_t frames, std::int64_t dropped, std::int64_t inputs,
                           const std::string& status, bool connected) {
    // The statistics describe one device. With a screen seat and an input seat taken, changes from
    // the input device are ignored; while nobody is seated, any pipeline may report.
    if (const auto* primary = seats_.primary(); primary && primary->id != changed.connectionID()) return;
    stats_.frames = frames;
    stats_.dropped = dropped;
    stats_.inputs = inputs;
    stats_.connected = connected;
    stats_.videoDiagnostics = changed.videoDiagnostics(queue()->now());
    report(status);
}

// Stores the status in stats_ before the handler runs, so the text and the counters arrive
// together. As in onClosed(), the handler is called without the lock.
void HostSession::report(const std::string& status) {
    stats_.status = status;
    StatusHandler handler;
    {
        std::lock_guard guard(handlersLock_);
        handler = onStatus_;
    }
    if (handler) handler(stats_);
}

void HostSession::stopOnQueue() {
    // Emptying listener_ before the cancel makes listenerState() reject any event still on its way
    // from the old listener.
    if (auto stopping = std::exchange(listener_, nullptr)) {
        stopping->setStateHandler(nullptr);
        stopping->setNewConnectionHandler(nullptr);
        stopping->cancel();
    }
    stopDirectListener();
    directPeers_.reset();
    hostID_.reset();
    directName_.reset();
    directPairingPort_.reset();
    // The table is emptied before the peers close, so candidateClosed() cannot erase entries from
    // the map being walked, and a late onReady finds nothing to promote.
    auto pendingPeers = std::exchange(candidates_, {});
    for (auto& [id, peer] : pendingPeers) peer->close();
    // A copy, because onClosed() erases from pipelines_ and would otherwise invalidate this loop.
    auto running = pipelines_;
    for (auto& pipeline : running) pipeline->close();
}

void HostSession::configurePointer(double height) {
    queue()->post([self = shared_from_this(), height] {
        // Accepts heights above 0 and up to 512 inclusive. For 0, 600, NaN or infinity the
        // previous height stays in force.
        if (std::isfinite(height) && height > 0 && height <= maximumPointerHeight) self->pointerHeight_ = height;
    });
}

void HostSession::configureMicrophone(HostPipeline::MicrophoneWriter writer) {
    queue()->post([self = shared_from_this(), writer = std::move(writer)] {
        self->microphoneWriter_ = writer;
        // Walks a copy that also holds the pipelines, so one that closes during the loop neither
        // breaks it nor is destroyed mid-call.
        for (const auto& pipeline : std::vector(self->pipelines_)) {
            pipeline->setMicrophone(writer, self->microphoneInUse_);
        }
    });
}

void HostSession::microphoneInUseDidChange(bool inUse) {
    queue()->post([self = shared_from_this(), inUse] {
        // A repeated report of the same state stops here, so pipelines are told of changes alone.
        if (inUse == self->microphoneInUse_) return;
        self->microphoneInUse_ = inUse;
        for (const auto& pipeline : std::vector(self->pipelines_)) {
            pipeline->setMicrophone(self->microphoneWriter_, inUse);
        }
    });
}

void HostSession::configureDisplaySelectionProvider(DisplayProvider provider) {
    queue()->post([self = shared_from_this(), provider = std::move(provider)]() mutable {
        // Read by promote(): pipelines already running keep the provider they were given.
        self->displayProvider_ = std::move(provider);
    });
}

void HostSession::configureDisplayProvider(LeaseProvider provider) {
    // Wraps the lease provider so that it answers with a display state as well. A mirror request
    // needs no lease. If no lease can be had, the answer falls back to mirror with
    // virtualUnavailable. A solo request that gets a lease is answered as extended with
    // primaryUnavailable, which tells the device that it received less than it asked for.
    configureDisplaySelectionProvider([provider = std::move(provider)](const HostDisplayRequest& request) {
        if (request.mode == RemoteDisplayMode::mirror)
            return HostDisplaySelection{nullptr, {RemoteDisplayMode::mirror, RemoteDisplayStatus::ready}};
        auto lease = provider ? provider(request.width, request.height, request.framesPerSecond) : nullptr;
        if (!lease)
            return HostDisplaySelection{nullptr, {RemoteDisplayMode::mirror, RemoteDisplayStatus::virtualUnavailable}};
        auto status = request.mode == RemoteDisplayMode::solo ? RemoteDisplayStatus::primaryUnavailable
                                                              : RemoteDisplayStatus::ready;
        return HostDisplaySelection{std::move(lease), {RemoteDisplayMode::extended, status}};
    });
}

void HostSession::configure(std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace) {
    queue()->post([self = shared_from_this(), videoFrameTrace = std::move(videoFrameTrace)] {
        // Stored for later pipelines as well, which receive it in promote() before they begin.
        self->videoFrameTrace_ = videoFrameTrace;
        for (auto& pipeline : self->pipelines_) pipeline->setVideoFrameTrace(videoFrameTrace);
    });
}

void HostSession::clearClipboardHistory() {
    queue()->post([self = shared_from_this()] { self->history_->clear(); });
}

void HostSession::setOnStatus(StatusHandler handler) {
    // The lock covers the swap alone. A report that has already copied the old handler may still
    // call it after this returns.
    std::lock_guard guard(handlersLock_);
    onStatus_ = std::move(handler);
}

void HostSession::setOnPipelineClosed(std::function<void(const Uuid&)> handler) {
    std::lock_guard guard(handlersLock_);
    onPipelineClosed_ = std::move(handler);
}

}  // namespace kavri
