/*
 * Carries video from the wire to the display and sends an acknowledgement back. video() checks a
 * frame and submits it to the decode worker, decoded() checks the outcome and stores the picture
 * by sequence in completedVideo_, and deliverCompletedVideo() hands on what that buffer releases
 * together with a callback leading to acknowledge(). Work finished elsewhere is posted back to
 * queue_, and the epoch captured at the start is compared again there, because the session may
 * have moved on.
 */
#include "KavriMac/device/session/client_session.hpp"

namespace kavri {

// Null when tracing is off, so callers need to test just one pointer.
std::shared_ptr<VideoFrameTraceRecorder> ClientSession::enabledTrace() const {
    return videoFrameTrace_ && videoFrameTrace_->isEnabled() ? videoFrameTrace_ : nullptr;
}

// The transport is compared as well as the epoch, since the peer can be reset while the generation
// stays the same. An expired weak pointer locks to null, and the separate transport test keeps
// that null from matching an empty peer_.
bool ClientSession::isLive(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport) const {
    return generation_ == epoch && desired_ && videoReceiveActive_ && transport && peer_ == transport;
}

// Starts a new measuring window. heartbeatTick() calls this after a snapshot, so counts, means and
// maxima belong to one window and are not running totals.
void ClientSession::resetVideoTiming() {
    videoTimingStartedAt_ = now();
    submission_ = {};
    source_ = {};
    delivered_ = {};
    acknowledgementTiming_ = {};
}

void ClientSession::video(const WireHeader& header, std::vector<std::uint8_t> payload) {
    const std::uint32_t sequence = header.sequence();
    // Sequences may not skip or repeat, and frame 0 must be a keyframe because the decoder has
    // nothing earlier to build on. With expected_ at 5, frame 6 throws and frame() closes the
    // link.
    if (sequence != expected_ || (sequence == 0 && !header.keyframe())) throw KavriError::invalid("Invalid video sequence");
    receiveWindow_.accept(sequence);
    videoBytes_ += static_cast<std::int64_t>(payload.size());
    if (activeHEVC444_ && header.codec() != VideoCodec::hevc) {
        // Set before the throw, because the connection is about to close and this flag is what
        // remains of the reason.
        rejectedHEVC444_ = true;
        throw KavriError::invalid("Unexpected codec for HEVC444 stream");
    }
    const std::uint64_t epoch = generation_;
    const VideoFrameTraceToken token{epoch, sequence, header.timestamp()};
    auto trace = enabledTrace();
    const double receivedAt = now();
    const bool requiresHardware = activeHEVC444_;
    std::weak_ptr<ClientSession> weak = weak_from_this();
    std::weak_ptr<SessionTransport> weakTransport = peer_;
    std::weak_ptr<Queue> weakQueue = queue_;
    // The worker calls this from a lane queue, so the duration is posted to the session's queue
    // before submission_ is touched. The references are weak, so pending decodes do not prolong
    // the life of the session or its queue.
    auto submitted = [weak, weakQueue, epoch](double seconds) {
        auto queue = weakQueue.lock();
        if (!queue) return;
        queue->post([weak, epoch, seconds] {
            auto session = weak.lock();
            if (session && session->generation_ == epoch && session->desired_ && session->videoReceiveActive_) {
                session->submission_.add(seconds);
            }
        });
    };
    // Also called from a lane. completedAt was measured before this post, so waiting for the
    // session's queue does not count as decoding time. If the session is gone, the trace still
    // gets an end mark for the frame.
    auto completion = [weak, weakQueue, weakTransport, epoch, header, requiresHardware, receivedAt, trace,
                       token](ClientVideoDecodeResult result, double completedAt) {
        auto queue = weakQueue.lock();
        if (!queue) return;
        queue->post([weak, weakTransport, epoch, header, requiresHardware, receivedAt, trace, token,
                     result = std::move(result), completedAt]() mutable {
            if (auto session = weak.lock()) {
                session->decoded(epoch, weakTransport, header, requiresHardware, receivedAt, std::move(result),
                                 completedAt, trace, token);
            } else if (trace) {
                trace->record(VideoFrameTraceStage::decodedDelivery,
                              {.token = token, .outcome = VideoFrameTraceOutcome::staleGeneration});
            }
        });
    };
    try {
        videoDecoder_->submit(std::move(payload), header, epoch, requiresHardware, asynchronousVideoDecoding_, trace,
                              trace ? std::optional(token) : std::nullopt, std::move(submitted), std::move(completion));
    } catch (...) {
        // Any refusal by submit() during an HEVC444 stream counts against that format, whatever
        // the cause.
        if (activeHEVC444_) rejectedHEVC444_ = true;
        throw;
    }
    // Raised once submit() has accepted the frame, so a throw leaves expected_ at the frame that
    // failed.
    ++expected_;
}

// Runs on the session's queue with either a picture or an exception. A result whose epoch or
// transport is out of date is traced and dropped before it can change state or close the current
// connection.
void ClientSession::decoded(std::uint64_t epoch, const std::weak_ptr<SessionTransport>& weakTransport,
                            const WireHeader& header, bool requiredHardware, double receivedAt,
                            ClientVideoDecodeResult result, double completedAt,
                            std::shared_ptr<VideoFrameTraceRecorder> trace, VideoFrameTraceToken token) {
    auto transport = weakTransport.lock();
    if (!isLive(epoch, transport)) {
        if (trace) {
            trace->record(VideoFrameTraceStage::decodedDelivery,
                          {.token = token, .outcome = VideoFrameTraceOutcome::staleGeneration});
        }
        return;
    }
    if (auto* error = std::get_if<std::exception_ptr>(&result)) {
        if (requiredHardware) rejectedHEVC444_ = true;
        closeVideoConnection(transport, *error);
        return;
    }
    auto& output = std::get<ClientVideoDecodeOutput>(result);
    decoderRealTimePropertyStatus_ = output.realTimePropertyStatus;
    decoderRealTimeQueryStatus_ = output.realTimeQueryStatus;
    decoderUsesRealTime_ = output.usesRealTime;
    // The stream must really have been decoded in hardware as 4:4:4 with 10 bits for both luma and
    // chroma. Missing metadata fails just as wrong values do, and 4:4:4 with 8-bit luma is refused
    // too.
    if (requiredHardware) {
        const auto& metadata = output.frame.formatColorMetadata;
        if (output.frame.hardwareUsed != true || !metadata || metadata->chromaFormat != "4:4:4" ||
            metadata->encodedLumaBitDepth != 10 || metadata->encodedChromaBitDepth != 10) {
            rejectedHEVC444_ = true;
            closeVideoConnection(transport, std::make_exception_ptr(KavriError::invalid(
                                                "HEVC444 stream did not satisfy the decoder capability")));
            return;
        }
    }
    // Time from receipt to the end of decoding: received at 10.000 and completed at 10.012 adds
    // 0.012.
    source_.add(completedAt - receivedAt);
    try {
        // Stored under its sequence because asynchronous decodes may finish in a different order
        // from the one they were submitted in. An insert that throws closes the link.
        completedVideo_.insert(CompletedVideo{header, std::move(output.frame), completedAt}, header.sequence());
    } catch (...) {
        closeVideoConnection(transport, std::current_exception());
        return;
    }
    if (trace)
        trace->record(VideoFrameTraceStage::decodeQueued, {.token = token, .queueDepth = completedVideo_.count()});
    deliverCompletedVideo(epoch, transport);
}

void ClientSession::deliverCompletedVideo(std::uint64_t epoch, const std::shared_ptr<SessionTransport>& transport) {
    while (auto next = completedVideo_.removeNext()) {
        auto trace = enabledTrace();
        const VideoFrameTraceToken token{epoch, next->header.sequence(), next->header.timestamp()};
        if (trace) {
            trace->record(
                VideoFrameTraceStage::decodedDelivery,
                {.token = token, .queueDepth = completedVideo_.count(), .outcome = VideoFrameTraceOutcome::completed});
        }
        const auto& frame = next->frame;
        // Color and hardware details are reported when the decoder or its format revision differs
        // from the last one seen, not for each picture.
        if (reportedDecoderID_ != frame.decoderID || reportedFormatRevision_ != frame.formatRevision) {
            reportedDecoderID_ = frame.decoderID;
            reportedFormatRevision_ = frame.formatRevision;
            if (auto observer = videoObserver_.lock(); observer && frame.formatColorMetadata)
                observer->videoColor(*frame.formatColorMetadata, epoch);
            if (auto observer = videoObserver_.lock())
                observer->decoderHardware(frame.hardwareUsed, frame.hardwareQueryStatus, epoch);
        }
        auto acknowledge = acknowledgement(epoch, transport, next->header, next->completedAt,
                                           trace ? std::optional(token) : std::nullopt);
        if (auto observer = videoObserver_.lock()) {
            observer->picture(frame.pixelBuffer, epoch, token, std::move(acknowledge));
        } else {
            // No display attached: every frame counts as shown once decoded.
            acknowledge();
        }
    }
}

// Builds the callback a display runs once it has dealt with the picture. It may be called away
// from the session's queue, and its weak references mean that a display holding on to it keeps
// neither the session nor the transport alive.
ClientSession::Acknowledge ClientSession::acknowledgement(std::uint64_t epoch,
                                                          const std::shared_ptr<SessionTransport>& transport,
                                                          const WireHeader& header, double completedAt,
                                                          std::optional<VideoFrameTraceToken> token) {
    std::weak_ptr<ClientSession> weak = weak_from_this();
    std::weak_ptr<Queue> weakQueue = queue_;
    std::weak_ptr<SessionTransport> weakTransport = transport;
    auto trace = token ? enabledTrace() : nullptr;
    return [weak, weakQueue, weakTransport, epoch, header, completedAt, token, trace] {
        auto queue = weakQueue.lock();
        if (!queue) return;
        // Read before the post so the two delays can be told apart. A frame decoded at 5.000,
        // requested here at 5.008 and handled at 5.009 adds 0.008 to delivered_ and 0.001 to
        // acknowledgementTiming_.
        const double requestedAt = queue->now();
        if (trace) trace->record(VideoFrameTraceStage::acknowledgementRequested, {.token = token});
        queue->post([weak, weakTransport, epoch, header, completedAt, requestedAt, token, trace] {
            auto session = weak.lock();
            if (!session) return;
            session->acknowledge(epoch, weakTransport, header, completedAt, requestedAt, token);
        });
    };
}

void ClientSession::acknowledge(std::uint64_t epoch, const std::weak_ptr<SessionTransport>& weakTransport,
                                const WireHeader& header, double completedAt, double requestedAt,
                                std::optional<VideoFrameTraceToken> token) {
    auto transport = weakTransport.lock();
    auto trace = token ? enabledTrace() : nullptr;
    // The callback may come long after a reconnect; replying then would put an old sequence number
    // on the new connection.
    if (!isLive(epoch, transport)) {
        if (trace) {
            trace->record(VideoFrameTraceStage::acknowledgementSent,
                          {.token = token, .outcome = VideoFrameTraceOutcome::staleGeneration});
        }
        return;
    }
    // When the window turns the sequence down, no timing is added and no reply is sent.
    if (!receiveWindow_.acknowledge(header.sequence())) return;
    delivered_.add(requestedAt - completedAt);
    acknowledgementTiming_.add(now() - requestedAt);
    std::optional<WireHeader> reply;
    try {
        // The sequence number identifies the frame being acknowledged; size and timestamp are
        // zero, and the body sent below is empty.
        reply.emplace(WireHeader::Kind::acknowledgement, false, 0, header.sequence(), 0, VideoCodec::h264);
    } catch (const KavriError&) {
        return;
    }
    if (trace) {
        trace->record(VideoFrameTraceStage::acknowledgementSent,
                      {.token = token, .outcome = VideoFrameTraceOutcome::completed});
    }
    transport->send(*reply, std::span<const std::uint8_t>(), token);
}

}  // namespace kavri
