/*
 * Runs the device's end of a connection to a host on one queue, from configuration to teardown.
 * Setters post their work there, and several of them restart a wanted link so that the next hello
 * carries the change. A restart raises the generation, tears down the old link and starts a new
 * transport, whose ready callback sends the hello; ready then checks what the host chose and marks
 * the generation connected. Transport callbacks carry the generation they were made for, so late
 * ones can be told apart. A locked copy of the generation lets other threads test video without
 * queueing.
 */
#include "KavriMac/device/session/client_session.hpp"

#include <future>

#include "KavriMac/device/direct/direct_candidate_transport.hpp"
#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/session_features.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/localization.hpp"
#include "platform/network/network_connection.hpp"

namespace kavri {

namespace {

// Puts the separator between tokens: "a" and "b" become "a;b", and no tokens give an empty text.
std::string joined(const std::vector<std::string>& tokens) {
    std::string text;
    for (const auto& token : tokens) {
        if (!text.empty()) text += ';';
        text += token;
    }
    return text;
}

}  // namespace

// Keeps running figures instead of samples: added to zeroed fields, 0.01 and 0.03 leave count 2,
// total 0.04 and maximum 0.03.
void ClientSession::Timing::add(double seconds) {
    ++count;
    total += seconds;
    maximum = std::max(maximum, seconds);
}

std::shared_ptr<ClientSession> ClientSession::make(ClientSessionEnvironment environment, TransportFactory transport) {
    return make(std::move(environment), ClientVideoDecodeWorker::defaultSynchronousDecode(), std::move(transport));
}

std::shared_ptr<ClientSession> ClientSession::make(ClientSessionEnvironment environment,
                                                   ClientVideoDecodeWorker::SynchronousDecode synchronousVideoDecode,
                                                   TransportFactory transport) {
    // The session has to live in a shared_ptr: weak_from_this would otherwise be empty, and posted
    // work and transport callbacks would do nothing.
    return std::shared_ptr<ClientSession>(
        new ClientSession(std::move(environment), std::move(synchronousVideoDecode), std::move(transport)));
}

// Parts missing from the environment get defaults: an own queue, the system clipboard files and a
// new queue for each video lane. An empty transport factory stays empty, and restart then picks
// the transport itself.
ClientSession::ClientSession(ClientSessionEnvironment environment, ClientVideoDecodeWorker::SynchronousDecode decode,
                             TransportFactory transport)
    : queue_(environment.queue ? std::move(environment.queue) : std::make_shared<AsioQueue>("orbitlane.kavri.client")),
      io_(environment.io),
      clipboardFiles_(environment.clipboardFiles ? std::move(*environment.clipboardFiles) : ClipboardFiles::system()),
      clipboardOpenTimeout_(environment.clipboardOpenTimeout),
      makeTransport_(std::move(transport)) {
    auto makeLane = environment.makeLaneQueue
                        ? std::move(environment.makeLaneQueue)
                        : ClientVideoDecodeWorker::LaneQueueFactory(
                              [] { return std::make_shared<AsioQueue>("orbitlane.kavri.client.video"); });
    std::weak_ptr<Queue> clockQueue = queue_;
    // The lanes report finishing times on the session's clock, so they compare with its own.
    videoDecoder_ = ClientVideoDecodeWorker::make(std::move(decode), ClientVideoDecodeWorker::defaultAsynchronousDecode(),
                                                  VideoFrameWindow::maximum, std::move(makeLane), [clockQueue] {
                                                      // The clock holds the queue weakly, so a lane still
                                                      // at work does not keep it alive; once the queue is
                                                      // gone the clock reads 0.
                                                      auto queue = clockQueue.lock();
                                                      return queue ? queue->now() : 0.0;
                                                  });
    lastReceive_ = queue_->now();
    videoTimingStartedAt_ = lastReceive_;
}

ClientSession::~ClientSession() {
    // Releasing sends nothing; the transport's callbacks hold the session weakly.
    if (timer_) timer_->cancel();
    if (reconnect_) reconnect_->cancel();
    videoDecoder_->invalidate();
}

// Posted work does not keep the session alive and does nothing once it is gone. The call may
// return before the work has run, so a setter's effect cannot be relied on right after it.
void ClientSession::onQueue(std::function<void(ClientSession& session)> work) {
    std::weak_ptr<ClientSession> weak = weak_from_this();
    queue_->post([weak, work = std::move(work)] {
        if (auto session = weak.lock()) work(*session);
    });
}

// An unwanted session just stores the setting, and the next connect uses it. A suspended one gets
// through to restart, which clears state and stops before making a transport.
void ClientSession::restartIfDesired() {
    if (desired_) restart();
}

void ClientSession::configure(std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace) {
    onQueue([videoFrameTrace](ClientSession& session) {
        session.videoFrameTrace_ = videoFrameTrace;
        // A live plain Peer takes the recorder at once, without a restart; a transport of another
        // type is left as it is.
        if (auto peer = std::dynamic_pointer_cast<Peer>(session.peer_)) {
            peer->videoFrameTrace = videoFrameTrace;
            peer->videoFrameTraceGeneration = session.generation_;
        }
    });
}

void ClientSession::configureHEVC444(std::optional<HEVC444Capability> capability) {
    onQueue([capability](ClientSession& session) {
        // After a rejection even the same capability counts as a change: it lifts the rejection
        // and restarts, so the next hello offers it again.
        if (capability == session.hevc444Capability_ && !session.rejectedHEVC444_) return;
        session.hevc444Capability_ = capability;
        session.rejectedHEVC444_ = false;
        session.restartIfDesired();
    });
}

void ClientSession::configureAsynchronousVideoDecoding(bool asynchronous) {
    onQueue([asynchronous](ClientSession& session) {
        // Repeating the present value must not cost a working link, hence the early return here
        // and in the setters below.
        if (asynchronous == session.asynchronousVideoDecoding_) return;
        session.asynchronousVideoDecoding_ = asynchronous;
        session.restartIfDesired();
    });
}

void ClientSession::configureInputOnly(bool inputOnly) {
    onQueue([inputOnly](ClientSession& session) {
        if (inputOnly == session.requestedInputOnly_) return;
        session.requestedInputOnly_ = inputOnly;
        session.restartIfDesired();
    });
}

void ClientSession::configureDisplayMode(RemoteDisplayMode mode) {
    onQueue([mode](ClientSession& session) {
        if (mode == session.requestedDisplayMode_) return;
        session.requestedDisplayMode_ = mode;
        session.restartIfDesired();
    });
}

void ClientSession::configureFrameRate(int framesPerSecond) {
    onQueue([framesPerSecond](ClientSession& session) {
        // Only 60 and 120 are kept: 90 becomes 60, and asking for 60 afterwards is no change.
        const int fps = framesPerSecond == 120 ? 120 : 60;
        if (fps == session.requestedFPS_) return;
        session.requestedFPS_ = fps;
        session.restartIfDesired();
    });
}

void ClientSession::configureVideoSize(int width, int height) {
    onQueue([width, height](ClientSession& session) {
        // Full HD skips the token check because helloFeatures sends no resolution token at that
        // width. Another size has to parse as the very text the hello would carry, or the call is
        // ignored.
        const bool fullHD = width == 1920 && height == 1080;
        const std::string token = std::string(Capability::resolution) + "=" + std::to_string(width) + "x" +
                                  std::to_string(height);
        if (!fullHD && !Control::requestedVideoSize(token)) return;
        if (width == session.requestedVideoWidth_ && height == session.requestedVideoHeight_) return;
        session.requestedVideoWidth_ = width;
        session.requestedVideoHeight_ = height;
        session.restartIfDesired();
    });
}

void ClientSession::configureNativeVideoSize(int width, int height) {
    onQueue([width, height](ClientSession& session) {
        const std::string token = std::string(Capability::nativeResolution) + "=" + std::to_string(width) + "x" +
                                  std::to_string(height);
        if (!Control::requestedNativeVideoSize(token)) return;
        if (width == session.requestedNativeVideoWidth_ && height == session.requestedNativeVideoHeight_) return;
        // Stored before the live link is tried, so a later reconnect asks for the new size as
        // well.
        session.requestedNativeVideoWidth_ = width;
        session.requestedNativeVideoHeight_ = height;
        if (!session.desired_) return;
        // A host that offered resizing in its ready takes the new size over the running link.
        // Before that ready, or without the offer, a restart has to carry the size in a new hello.
        if (session.supportsResize_ && session.connectedGeneration_ == session.generation_ && session.peer_) {
            try {
                session.peer_->send(Control::resize(width, height));
            } catch (...) {
                // A failed send ends the link with its error instead of letting the exception
                // escape into the queue.
                session.peer_->close(std::current_exception());
            }
            return;
        }
        session.restart();
    });
}

void ClientSession::setDesktopObserver(std::weak_ptr<ClientDesktopObserver> observer) {
    onQueue([observer = std::move(observer)](ClientSession& session) { session.desktopObserver_ = observer; });
}

void ClientSession::setAudioObserver(std::weak_ptr<ClientAudioObserver> observer) {
    onQueue([observer = std::move(observer)](ClientSession& session) { session.audioObserver_ = observer; });
}

void ClientSession::setConnectionObserver(std::weak_ptr<ClientConnectionObserver> observer) {
    onQueue([observer = std::move(observer)](ClientSession& session) { session.connectionObserver_ = observer; });
}

void ClientSession::setVideoObserver(std::weak_ptr<ClientVideoObserver> observer) {
    onQueue([observer = std::move(observer)](ClientSession& session) { session.videoObserver_ = observer; });
}

void ClientSession::configureDevice(std::optional<DeviceIdentity> identity) {
    // Read when the next hello is built; a running link is not restarted for it.
    onQueue([identity](ClientSession& session) { session.deviceIdentity_ = identity; });
}

void ClientSession::configureDirectEnrollment(std::shared_ptr<DirectPeerStoring> store, std::optional<std::string> name) {
    onQueue([store = std::move(store), name = std::move(name)](ClientSession& session) {
        session.enrollmentStore_ = store;
        session.enrollmentName_ = name;
    });
}

// Takes effect when a restart next chooses a transport, so it belongs before connect. Without a
// peer the session uses the ordinary route.
void ClientSession::configureDirect(std::optional<DirectPeer> peer, std::optional<NetworkEndpoint> endpoint) {
    onQueue([peer = std::move(peer), endpoint = std::move(endpoint)](ClientSession& session) {
        session.directPeer_ = peer;
        session.directEndpoint_ = endpoint;
    });
}

// Counts as a fresh wish: it clears the replaced mark that makes resume give up, the blocking text
// and the failure count. During suspension it only records the wish, and resume starts the link.
void ClientSession::connect(const Pairing& pairing) {
    onQueue([pairing](ClientSession& session) {
        session.pairing_ = pairing;
        session.desired_ = true;
        session.replaced_ = false;
        session.blocker_.reset();
        session.failuresBeforeReady_ = 0;
        if (!session.suspended_) session.restart();
    });
}

void ClientSession::stop() {
    onQueue([](ClientSession& session) {
        session.desired_ = false;
        session.blocker_.reset();
        // Raised before teardown, so callbacks of the old transport that are still queued no
        // longer match the generation, and the gate is published with the new number.
        ++session.generation_;
        session.teardown();
        if (auto observer = session.connectionObserver_.lock()) observer->status(L("연결 대기"));
    });
}

// Unlike stop, this keeps desired_, so a later resume without a pairing connects again.
void ClientSession::suspend() {
    onQueue([](ClientSession& session) {
        // A second suspend must not raise the generation or tear down again.
        if (session.suspended_) return;
        session.suspended_ = true;
        ++session.generation_;
        session.connectedGeneration_.reset();
        session.log_.notice("Session suspended generation=" + std::to_string(session.generation_) +
                            " pendingDecode=" + std::to_string(session.videoDecoder_->pendingCount()));
        session.teardown();
        if (auto observer = session.connectionObserver_.lock()) observer->status(L("연결 대기"));
    });
}

void ClientSession::resume(const std::optional<Pairing>& pairing) {
    onQueue([pairing](ClientSession& session) {
        session.suspended_ = false;
        if (pairing) session.pairing_ = pairing;
        // Once another device has taken the host, resuming does not win it back; connect does. The
        // suspension is lifted before this return so that connect can start a link.
        if (session.replaced_) return;
        // After stop, a resume without a pairing starts nothing.
        if (!pairing && !session.desired_) return;
        const bool wasDesired = session.desired_;
        session.desired_ = true;
        // Keeps a link that is still receiving when resume comes without a suspension before it.
        // After a real suspend, teardown has emptied peer_, so the session restarts.
        if (wasDesired && session.videoReceiveActive_ && session.peer_ &&
            session.now() - session.lastReceive_ < heartbeatLimit) {
            session.publishGenerationGate();
            return;
        }
        session.restart();
    });
}

bool ClientSession::isCurrentGeneration(std::uint64_t generation) const {
    // Answered directly on the queue: posting and then waiting here would block the queue on work
    // it has yet to run.
    if (queue_->callerIsOnQueue()) return generation == generation_ && desired_ && !suspended_;
    // Off the queue: a synchronous call onto it. Never from work the queue waits for.
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    std::weak_ptr<const ClientSession> weak = weak_from_this();
    queue_->post([weak, answer, generation] {
        auto session = weak.lock();
        // A session that is gone answers false, so the waiting caller is still released.
        answer->set_value(session && generation == session->generation_ && session->desired_ && !session->suspended_);
    });
    return result.get();
}

// Reads the published copy instead of asking the queue, so it does not wait for queued work. After
// teardown it is false even for an unchanged generation number, because the gate is inactive.
bool ClientSession::isCurrentVideoGeneration(std::uint64_t generation) const {
    std::lock_guard guard(generationGateLock_);
    return generation == gateEpoch_ && gateActive_;
}

std::uint64_t ClientSession::currentVideoGeneration() const {
    std::lock_guard guard(generationGateLock_);
    return gateEpoch_;
}

// Has to run after a change to the generation or to any of the three flags; until then other
// threads test against the old values.
void ClientSession::publishGenerationGate() {
    std::lock_guard guard(generationGateLock_);
    gateEpoch_ = generation_;
    gateActive_ = desired_ && !suspended_ && videoReceiveActive_;
}

std::shared_ptr<SessionTransport> ClientSession::makeDefaultTransport(const Pairing& pairing) {
    const NetworkEndpoint endpoint{pairing.host, pairing.port};
    const auto parameters = SecureTransport::parameters(pairing.secret);
    auto connection = io_ ? NetworkConnection::make(endpoint, parameters, *io_) : NetworkConnection::make(endpoint, parameters);
    auto peer = Peer::make(std::move(connection), queue_, false);
    // A new peer gets the recorder here because configure reaches only the peer that is live when
    // it runs. The generation has already been raised by restart.
    peer->videoFrameTrace = videoFrameTrace_;
    peer->videoFrameTraceGeneration = generation_;
    return peer;
}

void ClientSession::restart() {
    // Comes first, so that teardown publishes the new number and nothing from the old link passes
    // as current.
    ++generation_;
    connectedGeneration_.reset();
    teardown();
    linkReadyAt_.reset();
    // Transport is the assumed cause of a loss until a more exact one is recorded.
    linkLoss_ = ClientLinkLoss::transport();
    hostFailure_.reset();
    expected_ = 0;
    reportedFormatRevision_ = 0;
    activeHEVC444_ = false;
    lastReceive_ = now();
    pingsSent_.clear();
    roundTrip_ = 0;
    videoBytes_ = 0;
    // The old link is fully cleared by this point, so a session that is unwanted, suspended or
    // without a pairing is left idle.
    if (!desired_ || suspended_ || !pairing_) return;

    std::shared_ptr<SessionTransport> transport;
    try {
        pairing_->validate();
        // A supplied factory wins over the other routes. The direct route needs both a known peer
        // and the enabled feature; failing either, a plain connection is made.
        if (makeTransport_)
            transport = makeTransport_(*pairing_, queue_);
        else if (directPeer_ && DirectFeature::enabled())
            transport = DirectCandidateTransport::make(directEndpoint_, *directPeer_, *pairing_, queue_,
                                                       DirectFeature::processEnvironment(), io_);
        else
            transport = makeDefaultTransport(*pairing_);
        if (!transport) throw KavriError::invalid("no transport");
    } catch (const std::exception&) {
        // No retry is scheduled here. The session stays wanted without a peer, so a resume or a
        // changed setting that restarts tries again.
        if (auto observer = connectionObserver_.lock()) observer->status(L("Mac에 연결하지 못했어요"));
        return;
    }
    peer_ = transport;
    // Set before publishing, since the gate is active only with this flag. Gate and decoder both
    // move to the new generation before the transport starts, so its first frames find them ready.
    videoReceiveActive_ = true;
    publishGenerationGate();
    videoDecoder_->activate(generation_);
    if (auto observer = connectionObserver_.lock()) observer->linkEvent(ClientLinkEvent::attempt(generation_));
    // A blocking text outlives restarts until the host's ready, connect or stop clears it, so
    // reconnecting does not hide it.
    if (auto observer = connectionObserver_.lock()) observer->status(blocker_ ? *blocker_ : L("Mac에 연결 중…"));

    const std::uint64_t epoch = generation_;
    std::weak_ptr<ClientSession> weak = weak_from_this();
    // The transport stores these callbacks; a strong pointer to itself inside them would be a
    // cycle that keeps it alive.
    std::weak_ptr<SessionTransport> weakTransport = transport;
    transport->onReady = [weak, epoch, weakTransport] {
        auto session = weak.lock();
        auto transport = weakTransport.lock();
        if (session && transport) session->hello(epoch, transport);
    };
    transport->onFrame = [weak, epoch, weakTransport](const WireHeader& header, std::vector<std::uint8_t> payload) {
        if (auto session = weak.lock()) session->frame(epoch, weakTransport, header, std::move(payload));
    };
    transport->onClose = [weak, epoch](std::exception_ptr error) {
        if (auto session = weak.lock()) session->transportClosed(epoch, error);
    };
    // Started last, because a transport that became ready at once would otherwise find no
    // callbacks.
    transport->start();
}

// Builds the offer from the current settings. At 60 frames per second, 1920 wide and with nothing
// optional set, it is the fixed tokens followed by the display mode.
std::string ClientSession::helloFeatures() const {
    std::vector<std::string> tokens;
    for (auto token : {Capability::clipboardHistory, Capability::handoff, Capability::hevc, Capability::clipboardPush,
                       Capability::audio, Capability::windowRecovery, Capability::systemActions,
                       Capability::microphone})
        tokens.emplace_back(token);
    if (requestedFPS_ == 120) tokens.push_back(VideoFrameWindow::feature());
    // A rejected capability stays stored but is not offered until configureHEVC444 lifts the
    // rejection.
    if (hevc444Capability_ && !rejectedHEVC444_) tokens.push_back(hevc444Capability_->feature());
    // Widths up to 1920 send no resolution token; 2560 by 1440 adds one ending in "=2560x1440".
    if (requestedVideoWidth_ > 1920) {
        tokens.push_back(std::string(Capability::resolution) + "=" + std::to_string(requestedVideoWidth_) + "x" +
                         std::to_string(requestedVideoHeight_));
    }
    if (requestedNativeVideoWidth_ > 0) {
        tokens.push_back(std::string(Capability::nativeResolution) + "=" +
                         std::to_string(requestedNativeVideoWidth_) + "x" + std::to_string(requestedNativeVideoHeight_));
    }
    tokens.push_back(std::string(Capability::displayMode) + "=" + std::string(toString(requestedDisplayMode_)));
    if (requestedInputOnly_) tokens.emplace_back(Capability::inputOnly);
    if (deviceIdentity_) tokens.push_back(deviceIdentity_->feature());
    return joined(tokens);
}

void ClientSession::hello(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport) {
    // A transport of an earlier generation may still report ready; it gets no hello.
    if (epoch != generation_) return;
    // Each candidate of a direct transport is a fresh link; its liveness starts at the host's ready.
    auto direct = std::dynamic_pointer_cast<DirectCandidateTransport>(transport);
    if (direct) {
        if (timer_) timer_->cancel();
        timer_.reset();
        lastReceive_ = now();
        pingsSent_.clear();
    } else {
        // An ordinary link counts as a success as soon as its transport is ready. A direct one
        // waits for the host's ready.
        transportReadyGeneration_ = epoch;
        failuresBeforeReady_ = 0;
    }
    try {
        std::string features = helloFeatures();
        // An enrollment begun for an earlier candidate does not carry over to this one.
        enrollment_.reset();
        // A link that runs directly has to prove the device's identity, and fails without one. Any
        // other link offers enrollment instead, provided the store, the name and the identity are
        // all set.
        if (direct && direct->usingDirect()) {
            if (!deviceIdentity_ || !directPeer_) throw KavriError::invalid("Direct device identity missing");
            features += ";" + DirectProof::feature(directPeer_->key, deviceIdentity_->id, directPeer_->id);
        } else if (enrollmentStore_ && enrollmentName_ && deviceIdentity_) {
            enrollment_.emplace(enrollmentStore_, *deviceIdentity_, *enrollmentName_);
            features += ";" + std::string(Capability::directEnroll);
        }
        transport->send(Control::hello(requestedFPS_, std::move(features), true));
    } catch (...) {
        // Whatever fails while building or sending the hello closes this transport, and no
        // heartbeat is started for it.
        transport->close(std::current_exception());
        return;
    }
    if (!direct) startHeartbeat(epoch);
}

// Checks the host's choices before telling any observer, so a ready that throws is not announced.
// It may run again within one generation: size, rate and offers are then refreshed, while the
// ready event is not repeated.
void ClientSession::ready(const Control& control) {
    const std::string& text = control.text;
    const std::int64_t window = VideoFrameWindow::selected(text, requestedFPS_ == 120);
    // The window is fixed for the life of a link, so a second ready naming another one throws.
    // Teardown forgets it, and the next link may choose afresh.
    if (selectedVideoWindow_ && *selectedVideoWindow_ != window) {
        throw KavriError::invalid("Host changed the video window within a session");
    }
    receiveWindow_.configure(window);
    selectedVideoWindow_ = window;
    // A ready without a rate means 60.
    const int fps = control.framesPerSecond ? static_cast<int>(*control.framesPerSecond) : 60;
    const int width = static_cast<int>(control.x);
    const int height = static_cast<int>(control.y);
    const auto selection = HEVC444Capability::parse(text);
    if (selection) {
        // The host may select only what the hello offered, and the selection has to match this
        // ready: one made for 120 frames per second throws when the ready says 60.
        if (rejectedHEVC444_ || !hevc444Capability_ || !hevc444Capability_->supports(width, height, fps) ||
            selection->width() != width || selection->height() != height || selection->framesPerSecond() != fps) {
            throw KavriError::invalid("Host selected an unadvertised HEVC profile");
        }
    }
    // A switch into or out of this profile puts the revision back to 0, as restart does for a new
    // link.
    if (activeHEVC444_ != selection.has_value()) reportedFormatRevision_ = 0;
    activeHEVC444_ = selection.has_value();
    blocker_.reset();

    const std::uint64_t epoch = generation_;
    if (auto observer = clipboardObserver_.lock()) observer->historyEpoch(control.epoch, epoch);
    if (auto observer = videoObserver_.lock()) observer->frameRate(fps);
    if (auto observer = videoObserver_.lock()) observer->videoSize(width, height, epoch);
    if (auto observer = desktopObserver_.lock()) observer->displayState(Control::displayState(text), epoch);
    auto direct = std::dynamic_pointer_cast<DirectCandidateTransport>(peer_);
    if (enrollment_) {
        // The enrollment sees whether the link is direct and what the host offers; when it returns
        // no request, nothing is sent.
        if (auto request = enrollment_->begin(!(direct && direct->usingDirect()), text)) peer_->send(*request);
    }

    std::set<std::string> tokens;
    for (auto piece : CapabilityList::pieces(text)) tokens.emplace(piece);
    const auto offered = SessionFeatures::parse(text);
    // Each ready replaces these four flags and teardown clears them, so one link's offers are not
    // used on the next.
    supportsSystemActions_ = offered.systemActions;
    supportsWindowRecovery_ = offered.windowRecovery;
    supportsResize_ = offered.resize;
    supportsMicrophone_ = offered.microphone;
    // Locked once, which keeps the observer alive through the three calls that follow.
    auto observer = connectionObserver_.lock();
    if (observer) {
        observer->capabilities(tokens);
        observer->status(offered.inputOnly ? L("연결됨")
                                           : L("연결됨 · %lld×%lld", {std::int64_t{width}, std::int64_t{height}}));
    }
    // True for the first ready of a generation, so a repeated one neither moves the ready time nor
    // starts another heartbeat.
    if (connectedGeneration_ != epoch) {
        connectedGeneration_ = epoch;
        linkReadyAt_ = now();
        // The direct link proves itself here, so the failure count and the heartbeat that hello
        // left alone are handled now.
        if (direct) {
            transportReadyGeneration_ = epoch;
            failuresBeforeReady_ = 0;
            startHeartbeat(epoch);
        }
        if (observer) observer->linkEvent(ClientLinkEvent::ready(epoch));
    }
}

// Ends whatever link there is and also works when there is none. It does not touch the generation:
// stop, suspend and restart raise it before calling.
void ClientSession::teardown() {
    videoReceiveActive_ = false;
    enrollment_.reset();
    supportsWindowRecovery_ = false;
    supportsResize_ = false;
    supportsSystemActions_ = false;
    supportsMicrophone_ = false;
    // The owner hears false only if a request was standing, so a microphone turned on for this
    // link is not left wanted after it.
    if (microphoneRequested_) {
        microphoneRequested_ = false;
        if (auto observer = audioObserver_.lock()) observer->microphoneRequest(false, generation_);
    }
    microphoneSequence_ = 0;
    // Closes the gate before the decoder is invalidated, so other threads already refuse frames
    // while the rest is taken down.
    publishGenerationGate();
    completedVideo_.reset();
    receiveWindow_.reset();
    selectedVideoWindow_.reset();
    reportedDecoderID_.reset();
    videoDecoder_->invalidate();
    decoderRealTimePropertyStatus_.reset();
    decoderRealTimeQueryStatus_.reset();
    decoderUsesRealTime_.reset();
    resetVideoTiming();
    endClipboard();
    if (auto observer = desktopObserver_.lock()) observer->cursorReset();
    if (timer_) timer_->cancel();
    timer_.reset();
    // A reconnect still waiting would otherwise start a link after stop or suspend.
    if (reconnect_) reconnect_->cancel();
    reconnect_.reset();
    // Moved out of peer_ first, so anything that looks at the session during the send or the close
    // finds no live transport.
    if (auto transport = std::move(peer_)) {
        peer_.reset();
        try {
            transport->send(Control(Control::Kind::releaseAll));
        } catch (...) {
            // The link is going away; a release that cannot be sent changes nothing.
        }
        // Detached before closing, so a close the session itself asked for does not come back
        // through transportClosed as a loss.
        transport->onClose = nullptr;
        transport->close(nullptr);
    }
}

}  // namespace kavri
