/*
 * Watches the link to the host and reacts when it fails. The repeating heartbeatTick() measures
 * the silence since the last frame, publishes statistics and sends a ping, and pong() turns the
 * reply into a round-trip time. Heartbeat expiry and video errors note a cause in linkLoss_ before
 * closing the transport, and transportClosed() uses that cause to report the loss, then clears the
 * video state and schedules a restart. An epoch that no longer equals generation_ makes a tick, a
 * close report or a delayed restart do nothing.
 */
#include "KavriMac/device/session/client_session.hpp"

#include <algorithm>
#include <cstdio>

#include "core/localization.hpp"

namespace kavri {

void ClientSession::startHeartbeat(std::uint64_t epoch) {
    if (timer_) timer_->cancel();
    // Weak, so the timer the session holds does not in turn keep the session alive.
    std::weak_ptr<ClientSession> weak = weak_from_this();
    // The first tick runs now, then one a second.
    timer_ = queue_->every(heartbeatInterval, [weak, epoch] {
        if (auto session = weak.lock()) session->heartbeatTick(epoch);
    });
    heartbeatTick(epoch);
}

void ClientSession::heartbeatTick(std::uint64_t epoch) {
    if (generation_ != epoch) return;
    const double at = now();
    const double age = at - lastReceive_;
    // An age equal to the limit still passes. Since frame() refreshes lastReceive_ for video and
    // audio too, a busy stream keeps the link alive even when pongs are late.
    if (age > heartbeatLimit) {
        char ageText[32];
        std::snprintf(ageText, sizeof(ageText), "%f", age);
        log_.error("Connection expired reason=heartbeatExpired generation=" + std::to_string(epoch) +
                   " receiveAge=" + ageText);
        // Stored before close(), so the cause is in place even if the close is reported back at
        // once.
        linkLoss_ = ClientLinkLoss::heartbeat(age);
        if (peer_) peer_->close(std::make_exception_ptr(KavriError::invalid("Host heartbeat expired")));
        return;
    }
    // Bytes since the last tick, given as bits: 250000 bytes are reported as 2000000. The counter
    // then restarts for the next interval.
    if (auto observer = connectionObserver_.lock()) observer->stats(roundTrip_, videoBytes_ * 8);
    videoBytes_ = 0;
    // Skipped when no time has passed since the last reset, so a snapshot spans a window longer
    // than zero.
    if (at > videoTimingStartedAt_) {
        ClientVideoTimingSnapshot snapshot;
        snapshot.startedAt = videoTimingStartedAt_;
        snapshot.sampledAt = at;
        snapshot.asyncDecode = asynchronousVideoDecoding_;
        snapshot.submissionCount = submission_.count;
        snapshot.submissionMeanSeconds = submission_.mean();
        snapshot.submissionMaxSeconds = submission_.maximum;
        snapshot.sourceCount = source_.count;
        snapshot.sourceMeanSeconds = source_.mean();
        snapshot.sourceMaxSeconds = source_.maximum;
        snapshot.deliveredCount = delivered_.count;
        snapshot.deliveredMeanSeconds = delivered_.mean();
        snapshot.deliveredMaxSeconds = delivered_.maximum;
        snapshot.acknowledgementCount = acknowledgementTiming_.count;
        snapshot.acknowledgementMeanSeconds = acknowledgementTiming_.mean();
        snapshot.acknowledgementMaxSeconds = acknowledgementTiming_.maximum;
        snapshot.decoderRealTimePropertyStatus = decoderRealTimePropertyStatus_;
        snapshot.decoderRealTimeQueryStatus = decoderRealTimeQueryStatus_;
        snapshot.decoderUsesRealTime = decoderUsesRealTime_;
        if (auto observer = videoObserver_.lock()) observer->videoTiming(snapshot, epoch);
        resetVideoTiming();
    }
    // An unanswered ping raises the figure before its pong arrives, so a stall becomes visible.
    // With roundTrip_ at 0.02 and the oldest ping sent 3 seconds ago, it becomes 3.
    if (!pingsSent_.empty()) roundTrip_ = std::max(roundTrip_, at - pingsSent_.front());
    if (pingsSent_.size() < maximumPings) pingsSent_.push_back(at);
    if (peer_) {
        try {
            peer_->send(Control(Control::Kind::ping));
        } catch (...) {
            // The next tick tries again.
        }
    }
}

// Pongs are matched by order, not by an id: the oldest recorded send time is taken as the one
// answered. A pong with nothing recorded is ignored.
void ClientSession::pong() {
    if (pingsSent_.empty()) return;
    roundTrip_ = now() - pingsSent_.front();
    pingsSent_.erase(pingsSent_.begin());
}

void ClientSession::transportClosed(std::uint64_t epoch, std::exception_ptr error) {
    if (generation_ != epoch || !desired_) return;
    log_.notice("Transport closed generation=" + std::to_string(epoch) + " hasError=" + (error ? "true" : "false"));
    const bool wasReady = connectedGeneration_ == epoch;
    const double at = now();
    if (wasReady && linkReadyAt_) {
        ClientLinkLoss loss = linkLoss_;
        // A cause found on this side, such as heartbeat expiry, stands. A plain transport loss is
        // put down to the host's failure if that was recent enough.
        if (std::holds_alternative<ClientLinkLoss::Transport>(loss.cause) && hostFailure_ &&
            at - hostFailure_->second <= hostFailureWindow) {
            loss = ClientLinkLoss::host(hostFailure_->first);
        }
        if (auto observer = connectionObserver_.lock())
            observer->linkEvent(ClientLinkEvent::lost(epoch, loss, std::max(0.0, at - *linkReadyAt_)));
    } else if (auto observer = connectionObserver_.lock()) {
        observer->linkEvent(ClientLinkEvent::attemptFailed(epoch));
    }
    // An upload still opening its file would wait for a connection that is gone; one already
    // sending ends at the next teardown.
    if (openingClipboard_)
        completeClipboard(std::make_exception_ptr(KavriError::invalid(L("연결이 끊겨 전송을 멈췄어요"))),
                          outgoingGeneration_.value_or(generation_));
    // With the flag down isLive() fails, so a decode result still waiting on the queue cannot
    // refill completedVideo_ after the reset below.
    videoReceiveActive_ = false;
    publishGenerationGate();
    completedVideo_.reset();
    videoDecoder_->invalidate();
    if (auto observer = desktopObserver_.lock()) observer->cursorReset();
    if (auto observer = connectionObserver_.lock()) observer->status(blocker_ ? *blocker_ : L("다시 연결하는 중…"));
    if (timer_) timer_->cancel();
    timer_.reset();
    peer_.reset();
    // Counts attempts whose transport never became ready. Were the limit 3, the third such attempt
    // would report unreachable, zero the count and return without scheduling another try.
    if (transportReadyGeneration_ != epoch) {
        if (++failuresBeforeReady_ >= unreachableAfter) {
            failuresBeforeReady_ = 0;
            if (auto observer = connectionObserver_.lock()) observer->linkEvent(ClientLinkEvent::unreachable());
            return;
        }
    }
    std::weak_ptr<ClientSession> weak = weak_from_this();
    // The conditions are tested again when the delay ends, because the session may have been
    // stopped, suspended or restarted in the meantime.
    reconnect_ = queue_->after(wasReady ? reconnectDelay : retryDelay, [weak, epoch] {
        auto session = weak.lock();
        if (session && session->desired_ && !session->suspended_ && session->generation_ == epoch) session->restart();
    });
}

// Rethrows the error just to learn its type for the log; anything but a worker failure, a bad
// control from frame() included, is logged as decodeFailure. The error must not be null, as
// std::rethrow_exception requires.
void ClientSession::closeVideoConnection(const std::shared_ptr<SessionTransport>& transport, std::exception_ptr error) {
    bool rejected = false;
    try {
        std::rethrow_exception(error);
    } catch (const ClientVideoDecodeWorkerFailure&) {
        rejected = true;
    } catch (...) {
    }
    log_.error(std::string("Video connection closed reason=") + (rejected ? "decodeQueueRejected" : "decodeFailure") +
               " generation=" + std::to_string(generation_) +
               " pendingDecode=" + std::to_string(videoDecoder_->pendingCount()));
    linkLoss_ = ClientLinkLoss::video();
    // Lowered before close(), so frames already queued from this transport are dropped and a
    // second error cannot arise from them.
    videoReceiveActive_ = false;
    publishGenerationGate();
    completedVideo_.reset();
    transport->close(error);
}

}  // namespace kavri
