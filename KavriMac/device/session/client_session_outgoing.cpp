/*
 * Sends the session's own controls and microphone audio to the host. The methods hand closures to
 * onQueue(), and these look at peer_ and the negotiated or requested state when they run, not when
 * the caller asked, so a link lost in between is noticed. Microphone audio flows while
 * microphoneRequested_ is set: the host's start control raises it, and the code here lowers it
 * when audio cannot be supplied.
 */
#include "KavriMac/device/session/client_session.hpp"

#include <cmath>

#include "core/localization.hpp"

namespace kavri {

void ClientSession::send(const Control& control) {
    // Taken before queueing, so the trace can tell the wait for the queue from the time spent in
    // the send itself.
    const std::uint64_t started = VideoFrameTraceRecorder::now();
    onQueue([control, started](ClientSession& session) {
        if (!session.peer_) return;
        // Dropped without a status message when the host did not negotiate system actions.
        if (control.kind == Control::Kind::systemAction && !session.supportsSystemActions_) return;
        const auto category = control.inputTraceCategory();
        auto trace = category ? session.enabledTrace() : nullptr;
        const std::uint64_t sending = VideoFrameTraceRecorder::now();
        if (trace) {
            trace->record(VideoFrameTraceStage::inputQueueWait,
                          {.value = static_cast<std::int64_t>(sending - started), .aux = category});
        }
        try {
            session.peer_->send(control);
        } catch (const std::exception&) {
            if (auto observer = session.connectionObserver_.lock()) observer->status(L("입력을 보내지 못했어요"));
            return;
        }
        if (trace) {
            trace->record(
                VideoFrameTraceStage::inputSendDuration,
                {.value = static_cast<std::int64_t>(VideoFrameTraceRecorder::now() - sending), .aux = category});
        }
    });
}

void ClientSession::sendMicrophone(std::vector<std::uint8_t> data) {
    onQueue([data = std::move(data)](ClientSession& session) {
        // Captured audio can still arrive after a stop or during a suspension. It is dropped
        // without using up a sequence number, so the packets that are sent stay numbered without a
        // gap.
        if (!session.microphoneRequested_ || !session.peer_ || !session.desired_ || !session.videoReceiveActive_ ||
            session.suspended_) {
            return;
        }
        // Seconds to nanoseconds, with negatives raised to zero because the result is unsigned:
        // 1.5 becomes 1500000000.
        const auto timestamp = static_cast<std::uint64_t>(std::llround(std::max(session.now(), 0.0) * 1e9));
        std::optional<WireHeader> header;
        try {
            header.emplace(WireHeader::Kind::microphone, false, static_cast<std::int64_t>(data.size()),
                           session.microphoneSequence_, timestamp, VideoCodec::h264);
        } catch (const KavriError&) {
            // If WireHeader refuses the values, the request is treated as over, so later packets
            // stop at the check above instead of failing one by one.
            session.microphoneRequested_ = false;
            if (auto observer = session.audioObserver_.lock()) observer->microphoneRequest(false, session.generation_);
            return;
        }
        session.peer_->send(*header, std::span<const std::uint8_t>(data), std::nullopt);
        ++session.microphoneSequence_;
    });
}

void ClientSession::reportMicrophoneUnavailable() {
    onQueue([](ClientSession& session) {
        if (!session.microphoneRequested_ || !session.peer_) return;
        // Lowered before the send, so audio stays off even if the send throws, and a repeated call
        // does nothing.
        session.microphoneRequested_ = false;
        try {
            session.peer_->send(Control::microphone(Control::MicrophoneStep::unavailable));
        } catch (const std::exception&) {
            // The host learns of it at the next start it asks for.
        }
        if (auto observer = session.audioObserver_.lock()) observer->microphoneRequest(false, session.generation_);
    });
}

// After a successful send the result comes later, from the host's reply in control(). Without a
// link or support, or if the send throws, the observer is told unavailable with zeros right away.
void ClientSession::bringWindowsToRemoteDisplay() {
    onQueue([](ClientSession& session) {
        if (session.desired_ && session.supportsWindowRecovery_ && session.peer_) {
            try {
                session.peer_->send(Control::bringWindows());
                return;
            } catch (const std::exception&) {
                // Answered below as unavailable.
            }
        }
        if (auto observer = session.desktopObserver_.lock())
            observer->windowRecovery(HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::unavailable},
                                     session.generation_);
    });
}

void ClientSession::selectHistory(std::uint64_t id, std::optional<std::uint64_t> epoch) {
    // The text that answers is taken even while pushes are off; queued before the request.
    onQueue([](ClientSession& session) { session.historyText_.expect(session.now()); });
    send(Control::historySelect(id, epoch));
}

}  // namespace kavri
