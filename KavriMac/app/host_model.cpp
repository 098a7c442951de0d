/*
 * Turns reports from the session and the mesh node into published properties, and starts hosting
 * when a set of conditions holds together. Service callbacks, timer ticks and user actions change
 * fields through assign, which queues a property only on a real difference; flush then tells the
 * observers. Hosting has one gate, startWhenReady, tried on ticks, mesh statuses and retries, so
 * no caller needs to know which condition came last. During account switches, counters mark late
 * sign-in callbacks as stale, and flags hold back a "Running" status until the old account is
 * known to be gone.
 */
#include "KavriMac/app/host_model.hpp"

#include "KavriMac/app/web_address.hpp"
#include "KavriMac/direct/direct_removed_peer_store.hpp"
#include "KavriMac/diagnostics/video_diagnostic_trace_capture.hpp"
#include "KavriMac/direct/keychain_direct_peer_store.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/host/session_statistics.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/media/screen_source.hpp"
#include "KavriMac/media/virtual_microphone.hpp"
#include "KavriMac/mesh/auto_launch_controller.hpp"
#include "KavriMac/mesh/tailnet_service.hpp"
#include "KavriMac/wire/pairing_store.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/atomic_file.hpp"
#include "core/localization.hpp"
#include "platform/capture/screen_capture.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/events/event_system.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/workspace/computer.hpp"
#include "platform/workspace/workspace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace kavri {
namespace {

// Keys for L(); note_ holds the localized result, so it must be compared with L(key), not with the
// key.
constexpr const char* preparing = "연결 준비 중";
constexpr const char* couldNotPrepare = "연결을 준비하지 못했어요. 다시 시도해 주세요.";
constexpr const char* signingIn = "로그인 준비 중…";
constexpr const char* signedOut = "Tailscale에서 로그아웃했습니다. 다른 계정으로 로그인해 주세요.";
constexpr const char* tryAgain = "다시 시도해 주세요.";
// Node states, compared as exact text. startingState also stands in while the node has reported no
// state.
constexpr const char* runningState = "Running";
constexpr const char* needsLoginState = "NeedsLogin";
constexpr const char* startingState = "Starting";

}  // namespace

// Two steps, because weak_from_this gives an empty pointer inside a constructor: callbacks wired
// there could never lock the model.
std::shared_ptr<HostModel> HostModel::make(Environment environment) {
    auto model = std::make_shared<HostModel>(Token{}, std::move(environment));
    model->construct();
    return model;
}

// main_ refers to the queue owned by environment_, so environment_ must stay declared before it in
// the class.
HostModel::HostModel(Token, Environment environment)
    : environment_(std::move(environment)),
      main_(*environment_.main),
      status_(L(preparing)),
      networkState_(startingState) {
    assertOnQueue(main_);
    // The value is looked up first so that a missing key means on while a stored false stays off.
    auto stored = environment_.defaults->value(preferenceKey);
    useVirtualIPadDesktop_ = stored ? environment_.defaults->boolean(preferenceKey) : true;
}

HostModel::~HostModel() {
    if (timer_) timer_->cancel();
}

void HostModel::construct() {
    host_ = environment_.makeHost();
    if (environment_.makeDiagnosticTraceCapture) diagnosticTraceCapture_ = environment_.makeDiagnosticTraceCapture();
    if (diagnosticTraceCapture_) host_->configure(diagnosticTraceCapture_->recorder());
    microphone_ = environment_.makeMicrophone();
    network_ = environment_.makeNetwork();
    autoLaunch_ = environment_.makeAutoLaunch();
    support_ = environment_.applicationSupport / stateFolderName;

    host_->configurePointer(Computer::current().arrowCursorSize().height);
    host_->configureDisplaySelectionProvider(environment_.displaySelection);

    // A strong capture would form a cycle: the model owns the service, and the service owns the
    // callback.
    std::weak_ptr<HostModel> weak = weak_from_this();
    // Entered on the session queue: only the copy crosses to the main queue.
    host_->setOnStatus([weak, main = environment_.main](const SessionStatistics& statistics) {
        // The weak pointer is locked only inside the posted block, so a last reference taken there
        // is also released on the main queue.
        main->post([weak, statistics] {
            if (auto self = weak.lock()) self->sessionStatus(statistics);
        });
    });
    network_->setOnStatus([weak](const TailnetStatus& status) {
        if (auto self = weak.lock()) self->meshStatus(status);
    });
    configureVirtualMicrophone();

    std::optional<std::string> name = Computer::current().localizedName();
    const std::string hostName = name && !name->empty() ? *name : fallbackHostName;
    // Both status callbacks are in place before the node starts, so its first report is not
    // missed. Without a record the node is not started and pairing_ stays empty, which keeps
    // startWhenReady from hosting.
    if (preparePairing(hostName)) {
        network_->start(pairingRole, hostName, pairing_);
    } else {
        assign(note_, L(couldNotPrepare), Property::note);
    }

    readPermissions();
    // Polling picks up a permission granted outside the application within about one tickInterval,
    // and hosting can then start without a user action.
    timer_ = main_.every(tickInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    // The baseline is taken before the flush, so only later flips of the computed property are
    // announced.
    announcedSignedIn_ = signedInForUI();
    flush();
}

void HostModel::configureVirtualMicrophone() {
    // The host owns the sink and the sink the microphone; the microphone holds the host weakly.
    host_->configureMicrophone([microphone = microphone_](const PCMBuffer& buffer) { microphone->write(buffer); });
    microphone_->setOnUseChanged([host = std::weak_ptr<HostSession>(host_)](bool inUse) {
        if (auto session = host.lock()) session->microphoneInUseDidChange(inUse);
    });
    std::weak_ptr<HostModel> weak = weak_from_this();
    // The installation may block, so it runs off the main queue and start is posted back. The
    // microphone is started whatever the installer answers, but not if the model has gone
    // meanwhile.
    environment_.install->post([weak, install = environment_.installMicrophone, main = environment_.main] {
        if (install) install();
        main->post([weak] {
            if (auto self = weak.lock()) self->microphone_->start();
        });
    });
}

bool HostModel::preparePairing(const std::string& hostName) {
    std::error_code error;
    // A folder that already exists is not an error here; error is set only when the folder cannot
    // be made.
    std::filesystem::create_directories(support_, error);
    if (error) return false;
    try {
        auto record = PairingStore::load(pairingRole, *environment_.keychain);
        // Only an absent record leads to a new identifier and key. A load that throws goes to the
        // catch instead, so a record that could not be read is not overwritten.
        if (!record)
            record = Pairing(randomUuid(), hostName, pairingHost, Pairing::defaultPort, SecureTransport::randomKey());
        PairingStore::save(*record, pairingRole, *environment_.keychain);
        // Kept only after the save succeeded, so hosting does not begin with a key that the next
        // launch could not load.
        pairing_ = std::move(record);
        return true;
    } catch (const std::exception&) {
        // The user reads only the could-not-prepare note; the record is neither kept nor used.
        return false;
    }
}

bool HostModel::nodeSignedIn() const {
    // During a logout networkState_ can still say "Running" for the old account; the two flags
    // mask that stale state.
    return networkState_ == runningState && !switchingAccount_ && !waitingForSignedOut_;
}

// No field backs this property, so assign cannot notice its changes; flush compares it with
// announcedSignedIn_ instead.
bool HostModel::signedInForUI() const { return nodeSignedIn(); }

// Records changes without announcing them; each caller flushes once its own work is done.
void HostModel::readPermissions() {
    assign(screenAllowed_, ScreenSource::permissionGranted(), Property::screenAllowed);
    assign(inputAllowed_, InputSink::permissionGranted(), Property::inputAllowed);
}

void HostModel::tick() {
    readPermissions();
    startWhenReady();
    flush();
}

void HostModel::startWhenReady() {
    // running_ makes repeated calls harmless: a tick every two seconds starts one session, not
    // many. inputAllowed_ is not a condition, so hosting also starts without Accessibility.
    if (networkState_ != runningState || switchingAccount_ || waitingForSignedOut_ || running_ || !screenAllowed_ ||
        !pairing_ || stopped_)
        return;
    if (environment_.directEnabled && environment_.directEnabled()) return startHostingWithDirect(*pairing_);
    host_->start(*pairing_);
    assign(running_, true, Property::running);
}

// Key-store failures of the direct route never reach the user: without an identity the loopback
// listener runs alone, and so it does when the enrolled devices cannot be read.
void HostModel::startHostingWithDirect(const Pairing& pairing) {
    auto store = std::make_shared<KeychainDirectPeerStore>(
        DirectPeerRole::host, std::string(KeychainDirectPeerStore::defaultService), *environment_.keychain);
    std::optional<Uuid> identity;
    try {
        identity = store->hostIdentity();
    } catch (const std::exception&) {
        // Enrollment is configured without an identity.
    }
    // Enrollment is configured before the session starts, even with an empty identity.
    host_->configureDirectEnrollment(store, std::make_shared<DirectRemovedPeerStore>(*environment_.defaults),
                                     identity, pairing.name);
    host_->start(pairing);
    assign(running_, true, Property::running);
    if (!identity) return;
    std::vector<DirectPeer> peers;
    try {
        peers = store->all();
    } catch (const std::exception&) {
        return;
    }
    host_->startDirect(std::move(peers), *identity, pairing.name, directPort);
}

void HostModel::sessionStatus(const SessionStatistics& statistics) {
    assign(status_, statistics.status, Property::status);
    assign(frames_, statistics.frames, Property::frames);
    assign(inputs_, statistics.inputs, Property::inputs);
    // Compared with the previous report before it is overwritten, so the microphone hears only of
    // edges: reports of false, true, true, false, from an initial false, make two calls.
    if (statistics.screenConnected != screenConnected_) microphone_->setDefaultInputActive(statistics.screenConnected);
    screenConnected_ = statistics.screenConnected;
    assign(connected_, statistics.connected, Property::connected);
    assign(devicesSummary_, statistics.devicesSummary(), Property::devicesSummary);
    if (diagnosticTraceCapture_) updateTraceContext(statistics);
    try {
        // Written on every report, even when no published property changed. The atomic replacement
        // means a failed write does not leave half a file.
        writeFileAtomically(support_ / statusFileName, statistics.encoded());
    } catch (const std::exception&) {
        // The previous file stays; nothing in the system reads it.
    }
    flush();
}

void HostModel::updateTraceContext(const SessionStatistics& statistics) {
    nlohmann::json diagnostics;
    try {
        // A missing "videoDiagnostics" key makes at() throw and ends in the same catch as
        // unparsable text.
        diagnostics = nlohmann::json::parse(statistics.encoded()).at("videoDiagnostics");
    } catch (const std::exception&) {
        return;  // a figure JSON cannot hold: the context keeps the previous one
    }
    diagnosticTraceCapture_->updateVideoContext(
        {{"hostVideoDiagnostics", std::move(diagnostics)}, {"connectionGeneration", statistics.connections}});
}

// Parsing serves only the check; the accepted text is returned unchanged. The scheme must be https
// and the host must equal loginHost exactly, so a longer name that merely begins with it is
// refused.
std::optional<std::string> HostModel::acceptedSignInAddress(const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    auto address = WebAddress::parse(*text);
    if (!address || address->scheme != "https" || address->host != environment_.loginHost) return std::nullopt;
    return *text;
}

void HostModel::meshStatus(const TailnetStatus& s) {
    // A status without a state shows as "Starting", but the sign-out wait below moves only on a
    // state really reported.
    assign(networkState_, s.state.value_or(startingState), Property::networkState);
    // The wait ends at a "Running" that follows both a successful logout and another state. After
    // a logout succeeds with the state still "Running", a further "Running" changes nothing,
    // "NeedsLogin" sets signedOutSeen_, and the next "Running" clears all three flags.
    if (s.state && waitingForSignedOut_) {
        if (*s.state == runningState) {
            if (logoutSucceeded_ && signedOutSeen_) {
                waitingForSignedOut_ = false;
                signedOutSeen_ = false;
                logoutSucceeded_ = false;
            }
        } else {
            signedOutSeen_ = true;
        }
    }

    // During an account switch only a node that asks for a sign-in may offer an address.
    const bool withheld =
        (switchingAccount_ && s.state != needsLoginState) || (waitingForSignedOut_ && s.state == runningState);
    // A status without an address also clears the one held, so signIn does not open an address the
    // node no longer offers.
    assign(authURL_, withheld ? std::nullopt : acceptedSignInAddress(s.authURL), Property::authURL);

    if (authURL_ || nodeSignedIn()) {
        // Outdates any outstanding completion or timeout, which could otherwise put a failure note
        // over a sign-in that worked.
        ++loginAttempt_;
        assign(loginRequestPending_, false, Property::loginRequestPending);
        // Only the two notes about preparing a sign-in are cleared; the signed-out note stays.
        if (note_ == L(signingIn) || note_ == L(couldNotPrepare)) assign(note_, std::string(), Property::note);
    } else if (!loginRequestPending_ && s.error && !s.error->empty()) {
        // While a request is pending, an error in a status is left out of the note; the request's
        // own completion or timeout reports failure.
        assign(note_, L(couldNotPrepare), Property::note);
    }
    // Comes after the flags are updated, so the status that ends a sign-out wait can start hosting
    // at once.
    startWhenReady();
    flush();
}

void HostModel::setUseVirtualIPadDesktop(bool on) {
    assertOnQueue(main_);
    assign(useVirtualIPadDesktop_, on, Property::useVirtualIPadDesktop);
    environment_.defaults->setBoolean(preferenceKey, on);
    flush();
}

void HostModel::clearAccountError() {
    assertOnQueue(main_);
    assign(accountError_, std::optional<std::string>(), Property::accountError);
    flush();
}

// The order of the checks decides what the button does. With no address yet, a press only asks for
// one; it arrives through meshStatus, and a later press opens it.
void HostModel::signIn() {
    assertOnQueue(main_);
    if (switchingAccount_) return;
    // This combination is what a failed logout leaves behind, so the button repeats the logout.
    if (waitingForSignedOut_ && !logoutSucceeded_) return logoutFromTailnet();
    if (nodeSignedIn()) return open("https://" + environment_.loginHost + devicesPagePath);
    if (authURL_) return open(*authURL_);
    if (loginRequestPending_) return;

    // Raised before the lambda copies it. If it goes from 4 to 5, the callback carries 5; an
    // address arriving first makes it 6, and the late completion is dropped.
    ++loginAttempt_;
    assign(loginRequestPending_, true, Property::loginRequestPending);
    assign(note_, L(signingIn), Property::note);
    std::weak_ptr<HostModel> weak = weak_from_this();
    network_->requestLogin([weak, generation = accountGeneration_, attempt = loginAttempt_](std::optional<KavriError> error) {
        if (auto self = weak.lock()) self->signInCompleted(error.has_value(), generation, attempt);
    });
    flush();
}

// Success means only that the request went through. The request stays pending until meshStatus
// brings an address or a signed-in node, or the timeout started here runs out.
void HostModel::signInCompleted(bool failed, std::uint64_t generation, std::uint64_t attempt) {
    if (generation != accountGeneration_ || attempt != loginAttempt_ || switchingAccount_) return;
    if (failed) {
        assign(loginRequestPending_, false, Property::loginRequestPending);
        assign(note_, L(couldNotPrepare), Property::note);
        return flush();
    }
    std::weak_ptr<HostModel> weak = weak_from_this();
    // The ten seconds count from the completion of the request, not from the button press.
    main_.after(signInTimeout, [weak, generation, attempt] {
        if (auto self = weak.lock()) self->signInTimedOut(generation, attempt);
    });
}

void HostModel::signInTimedOut(std::uint64_t generation, std::uint64_t attempt) {
    if (generation != accountGeneration_ || attempt != loginAttempt_) return;
    if (authURL_ || nodeSignedIn()) return;
    assign(loginRequestPending_, false, Property::loginRequestPending);
    assign(note_, L(couldNotPrepare), Property::note);
    flush();
}

// Hosting stops before the node answers. switchingAccount_ covers the time until that answer, and
// waitingForSignedOut_ the time after it until a new sign-in is seen.
void HostModel::logoutFromTailnet() {
    assertOnQueue(main_);
    if (switchingAccount_) return;
    assign(switchingAccount_, true, Property::switchingAccount);
    // Raising both counters makes completions and timeouts of the old account's sign-in requests
    // return without touching the new state.
    ++accountGeneration_;
    ++loginAttempt_;
    waitingForSignedOut_ = true;
    signedOutSeen_ = false;
    logoutSucceeded_ = false;
    assign(authURL_, std::optional<std::string>(), Property::authURL);
    assign(loginRequestPending_, false, Property::loginRequestPending);
    host_->stop();
    host_->clearClipboardHistory();
    // Besides informing the views, this lets startWhenReady start a session again once the wait is
    // over.
    assign(running_, false, Property::running);
    assign(connected_, false, Property::connected);
    std::weak_ptr<HostModel> weak = weak_from_this();
    network_->logout([weak](std::optional<KavriError> error) {
        if (auto self = weak.lock()) self->signOutCompleted(error.has_value());
    });
    flush();
}

// On failure waitingForSignedOut_ stays set, so hosting remains off and signIn tries the logout
// again.
void HostModel::signOutCompleted(bool failed) {
    assign(switchingAccount_, false, Property::switchingAccount);
    if (failed) {
        assign(accountError_, std::optional<std::string>(L(tryAgain)), Property::accountError);
    } else {
        logoutSucceeded_ = true;
        // Judged by the latest state. If "NeedsLogin" came before this completion, the next
        // "Running" ends the wait; after "Running" or "Starting", a later status must first show
        // another state.
        signedOutSeen_ = networkState_ != runningState && networkState_ != startingState;
        assign(note_, L(signedOut), Property::note);
    }
    flush();
}

// The system request is made only while the permission is missing, but the settings pane opens in
// both cases.
void HostModel::permission(bool accessibility) {
    assertOnQueue(main_);
    if (accessibility) {
        if (!inputAllowed_) EventSystem::current().processTrustedWithPrompt();
    } else {
        if (!screenAllowed_) ScreenCapture::current().requestScreenCaptureAccess();
    }
    // settingsPane ends in a question mark, so the anchor is appended as the query.
    const std::string url = std::string(settingsPane) + (accessibility ? accessibilityAnchor : screenCaptureAnchor);
    if (WebAddress::parse(url)) open(url);
}

void HostModel::retry() {
    assertOnQueue(main_);
    host_->stop();
    // Must precede startWhenReady, which returns at once while running_ is true. After stop(),
    // stopped_ still blocks the start, so a retry then only stops.
    assign(running_, false, Property::running);
    readPermissions();
    startWhenReady();
    flush();
}

void HostModel::stop() {
    assertOnQueue(main_);
    // The node's last status still says "Running": without this the next tick would host again.
    stopped_ = true;
    host_->stop();
    network_->stop();
    assign(running_, false, Property::running);
    flush();
}

void HostModel::refreshPermissions() {
    assertOnQueue(main_);
    readPermissions();
    flush();
}

void HostModel::quit() {
    stop();
    if (environment_.terminate) environment_.terminate();
}

void HostModel::open(const std::string& url) { Workspace::shared().openURL(url); }

// Ids begin at 1, so 0 never names an observer here. Current values are not replayed; a new
// observer must read the getters itself.
std::uint64_t HostModel::observe(ChangeHandler handler) {
    assertOnQueue(main_);
    observers_.emplace(++nextObserver_, std::move(handler));
    return nextObserver_;
}

void HostModel::stopObserving(std::uint64_t id) {
    assertOnQueue(main_);
    // Erasing an id that is not registered does nothing.
    observers_.erase(id);
}

// T is deduced from both field and value, so callers must pass the field's exact type, such as an
// explicit empty optional rather than nullopt.
template <typename T>
void HostModel::assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    changed(property);
}

void HostModel::changed(Property property) {
    // Each property is queued once, in order of first change: if frames_ goes from 10 to 11 to 12
    // before a flush, observers get one notice and read 12.
    if (std::find(pending_.begin(), pending_.end(), property) == pending_.end()) pending_.push_back(property);
}

// A nested call from a handler returns at once, so notices are not interleaved; the outer loop
// runs until no change is left.
void HostModel::flush() {
    // A handler that acts on the model adds changes that this loop announces next.
    if (flushing_) return;
    flushing_ = true;
    for (;;) {
        // Checked on every round, because a handler's action may also flip the signed-in state.
        if (bool signedIn = signedInForUI(); signedIn != announcedSignedIn_) {
            announcedSignedIn_ = signedIn;
            changed(Property::signedInForUI);
        }
        if (pending_.empty()) break;
        // Emptied before the handlers run, so what they change forms the next batch instead of
        // altering the one being walked.
        auto batch = std::exchange(pending_, {});
        for (auto property : batch) {
            // Iterating over a copy lets a handler call observe or stopObserving without
            // invalidating the loop. An observer removed midway can still be told of the current
            // property, but not of the next.
            for (const auto& [id, handler] : std::map(observers_)) {
                if (handler) handler(property);
            }
        }
    }
    flushing_ = false;
}

}  // namespace kavri
