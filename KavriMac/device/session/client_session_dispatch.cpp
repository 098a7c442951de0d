/*
 * Turns what arrives from the host into session state and observer calls. frame() admits a frame
 * when its epoch and transport are still current, then routes it by kind: audio to an observer,
 * blobs and video to their own paths, and controls to control(), which branches again. An
 * exception from these handlers comes back to frame(), which closes the connection. Failure
 * controls either end the session or go through failureNotice(), where failureStatus() picks the
 * wording to show.
 */
#include "KavriMac/device/session/client_session.hpp"

#include <cmath>

#include "core/localization.hpp"
#include "platform/bundle/bundle.hpp"

namespace kavri {

namespace {

// Used when a failure text matches no known one; it doubles as the key handed to L().
constexpr std::string_view somethingWentWrong = "Mac에서 문제가 생겼어요";

[[noreturn]] void unexpected() { throw KavriError::invalid("Unexpected host control"); }

}  // namespace

std::set<std::string> ClientSession::catalogSpellings(std::string_view key) { return spellingsIn(Bundle::main(), key); }

// The key itself is always in the result. A language without a table adds nothing, and a table
// that lacks the key adds the key again, which the set absorbs. If one table maps K to A and
// another has no K, the result is {K, A}.
std::set<std::string> ClientSession::spellingsIn(const Bundle& bundle, std::string_view key) {
    std::set<std::string> spellings{std::string(key)};
    for (const auto& language : bundle.localizations()) {
        auto table = bundle.localizationTable(language);
        if (!table) continue;
        auto found = table->find(key);
        spellings.insert(found == table->end() ? std::string(key) : found->second);
    }
    return spellings;
}

// Compares the host's text with the spellings of each known failure and answers in this app's
// current language, so the two sides need not share one. The replaced code decides before the text
// is read, and unknown text becomes the general message instead of being shown as sent.
std::string ClientSession::failureStatus(std::uint16_t code, std::string_view text, const Spellings& spellings) {
    if (code == Control::replacedCode) return L(Control::FailureText::replaced);
    const std::string message(text);
    if (spellings(Control::FailureText::accessibility).contains(message)) return L(Control::FailureText::accessibility);
    if (spellings(Control::FailureText::historyGone).contains(message)) return L(Control::FailureText::historyGone);
    return L(somethingWentWrong);
}

void ClientSession::frame(std::uint64_t epoch, const std::weak_ptr<SessionTransport>& weakTransport,
                          const WireHeader& header, std::vector<std::uint8_t> payload) {
    auto transport = weakTransport.lock();
    // A frame queued under an earlier generation, or by a transport that is no longer the peer,
    // must stop here before it touches lastReceive_, or it would keep a dead link looking alive.
    if (generation_ != epoch || !desired_ || !videoReceiveActive_ || !transport || !peer_ || peer_ != transport) return;
    // Stamped before the payload is parsed, so a frame of whatever kind counts as a sign of life
    // for heartbeatTick(), not just a pong.
    lastReceive_ = now();
    try {
        switch (header.kind()) {
        case WireHeader::Kind::control:
            control(Control::decode(payload));
            break;
        case WireHeader::Kind::audio:
            if (auto observer = audioObserver_.lock()) observer->audio(payload);
            break;
        case WireHeader::Kind::blob:
            pushChunk(payload);
            break;
        case WireHeader::Kind::video:
            video(header, std::move(payload));
            break;
        default:
            throw KavriError::invalid("Invalid video sequence");
        }
    } catch (...) {
        // A control may have ended the session (replaced, removed); then nothing is left to close.
        if (peer_ == transport) closeVideoConnection(transport, std::current_exception());
    }
}

void ClientSession::control(const Control& control) {
    const std::uint64_t epoch = generation_;
    switch (control.kind) {
    case Control::Kind::ready:
        ready(control);
        return;
    case Control::Kind::pong:
        pong();
        return;
    case Control::Kind::cursor:
        if (auto observer = desktopObserver_.lock()) observer->cursor(control);
        return;
    case Control::Kind::brightness:
        if (auto observer = desktopObserver_.lock()) observer->brightness(control.x, control.code);
        return;
    case Control::Kind::clipboard:
        clipboard(control);
        return;
    case Control::Kind::enroll:
        // Ignored unless an enrollment is in progress. The observer is told once receive() yields
        // a host.
        if (enrollment_) {
            auto host = enrollment_->receive(control);
            if (auto observer = connectionObserver_.lock(); host && observer) observer->directEnrolled(host->id);
        }
        return;
    case Control::Kind::history:
        // A wrong step or a missing sequence is a protocol error; the throw reaches frame(), which
        // closes the link.
        if (control.code != static_cast<std::uint16_t>(Control::HistoryStep::item) || !control.inputSequence) unexpected();
        if (auto observer = clipboardObserver_.lock())
            observer->historyItem(*control.inputSequence, control.text, control.down, control.epoch, control.x == 1, epoch);
        return;
    case Control::Kind::microphone: {
        const auto step = Control::microphoneStepFromRaw(control.code);
        // A request without negotiated support, or with a step other than start or stop, throws
        // before microphoneRequested_ changes.
        if (!supportsMicrophone_ || (step != Control::MicrophoneStep::start && step != Control::MicrophoneStep::stop)) {
            throw KavriError::invalid("Unnegotiated microphone request");
        }
        microphoneRequested_ = step == Control::MicrophoneStep::start;
        if (auto observer = audioObserver_.lock()) observer->microphoneRequest(microphoneRequested_, epoch);
        return;
    }
    case Control::Kind::failure:
        if (control.code == Control::removedCode || control.code == Control::replacedCode) {
            // These come before teardown() so that a close reported with the old epoch returns at
            // the first check in transportClosed() and schedules no reconnect. Queued frames and
            // decodes of the old generation fail their own checks the same way.
            desired_ = false;
            replaced_ = true;
            ++generation_;
            teardown();
            if (auto observer = connectionObserver_.lock(); observer && control.code == Control::removedCode) {
                observer->removed();
            } else if (observer) {
                observer->replaced(L(Control::FailureText::replaced));
            }
            return;
        }
        failureNotice(control);
        return;
    case Control::Kind::display: {
        const auto status = hostWindowRecoveryStatusFromString(control.text);
        if (control.code != Control::windowRecoveryReplyCode || !supportsWindowRecovery_ || !status) unexpected();
        if (auto observer = desktopObserver_.lock()) {
            observer->windowRecovery(
                HostWindowRecoveryResult{static_cast<int>(control.x), static_cast<int>(control.y), *status}, epoch);
        }
        return;
    }
    case Control::Kind::companion:
        if (auto observer = desktopObserver_.lock())
            observer->companion(deviceKindFromString(control.text), control.code == 1, epoch);
        return;
    default:
        unexpected();
    }
}

// Handles a failure that leaves the session running. The code is kept with its time so
// transportClosed() can blame it if the link drops within hostFailureWindow.
void ClientSession::failureNotice(const Control& control) {
    const std::uint64_t epoch = generation_;
    hostFailure_ = std::make_pair(control.code, now());
    auto observer = desktopObserver_.lock();
    if (control.features && observer) observer->displayState(Control::displayState(*control.features), epoch);
    const std::string message = failureStatus(control.code, control.text);
    if ((control.code == Control::systemActionUnavailableCode || control.code == Control::accessibilityCode) && observer)
        observer->systemActionFailure(message, epoch);
    // Kept for transportClosed(), which shows it in place of the reconnecting text.
    if (control.code == Control::screenRecordingCode) blocker_ = message;
    if (auto observer = connectionObserver_.lock()) observer->status(message);
}

}  // namespace kavri
