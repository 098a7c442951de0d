/*
 * Runs a framed connection on one queue, from authentication to close. Starting installs a state
 * handler and a timeout; the ready state marks the peer authenticated and begins a loop that reads
 * a header, then its payload, delivers the frame and asks for the next header. Outgoing frames are
 * checked, then either written at once or put in a backlog that is written one frame at a time.
 * Both ways of closing set the same closed flag and meet in one final step that tells the owner.
 * Completions that arrive later find the flag set and, tracing aside, do nothing more.
 */
#include "KavriMac/wire/peer.hpp"

#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"

#include <limits>

namespace kavri {
namespace {

std::exception_ptr invalid(const char* message) { return std::make_exception_ptr(KavriError::invalid(message)); }

std::exception_ptr networkError(const std::optional<NetworkError>& error, const char* fallback) {
    if (error) return std::make_exception_ptr(*error);
    return std::make_exception_ptr(NetworkError::tls(fallback));
}

std::vector<std::uint8_t> headerBytes(const WireHeader& header) {
    auto bytes = header.encoded();
    return {bytes.begin(), bytes.end()};
}

// Audio and microphone frames do not wait behind the backlog, so they can overtake frames
// submitted before them. The receiver cannot rely on order between these kinds and the others.
bool bypassesBacklog(WireHeader::Kind kind) {
    return kind == WireHeader::Kind::audio || kind == WireHeader::Kind::microphone;
}

// Reads and drops input until the other side ends the stream or the connection fails, then
// cancels it. Holds the connection, which outlives its Peer during the linger. Receives are
// served in order, so this takes over from a frame read still pending on the connection.
void discardUntilClosed(const std::shared_ptr<NetworkConnection>& connection) {
    // Asks for at least one byte, so each completion brings data, the end of the stream or an
    // error, and the loop does not spin on empty reads.
    connection->receive(1, Peer::discardChunkBytes,
                        [connection](std::vector<std::uint8_t>, bool isComplete, std::optional<NetworkError> error) {
                            if (isComplete || error)
                                connection->cancel();
                            else
                                discardUntilClosed(connection);
                        });
}

}  // namespace

std::shared_ptr<Peer> Peer::make(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<Queue> queue,
                                 bool requiresDirectSuite) {
    return std::shared_ptr<Peer>(new Peer(std::move(connection), std::move(queue), requiresDirectSuite));
}

Peer::Peer(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<Queue> queue, bool requiresDirectSuite)
    : connection_(std::move(connection)), queue_(std::move(queue)), requiresDirectSuite_(requiresDirectSuite) {}

void Peer::start() {
    assertOnQueue(*queue_);
    // A second start would install a second timer and start the connection again; a closed peer
    // cannot be revived.
    if (started_ || closed_) return;
    started_ = true;
    // The peer owns the connection, which holds this handler. A strong pointer here would form a
    // cycle and keep both alive.
    std::weak_ptr<Peer> weak = weak_from_this();
    connection_->setStateHandler([weak](const ConnectionState& state) {
        if (auto self = weak.lock()) self->stateChanged(state);
    });
    connection_->start(queue_);
    authenticationTimer_ = queue_->after(authenticationTimeout, [weak] {
        auto self = weak.lock();
        if (self && !self->closed_ && !self->authenticated_) self->close(invalid("TLS authentication timeout"));
    });
}

void Peer::stateChanged(const ConnectionState& state) {
    if (closed_) return;
    switch (state.kind) {
    case ConnectionState::Kind::waiting:
        // Before authentication a waiting connection that reports an error is given up at once
        // instead of running into the timeout. Afterwards waiting is tolerated.
        if (!authenticated_ && state.error) close(std::make_exception_ptr(*state.error));
        break;
    case ConnectionState::Kind::failed:
        close(networkError(state.error, "connection failed"));
        break;
    case ConnectionState::Kind::ready: {
        // This check comes before the authenticated flag is set, so with a rejected suite no frame
        // is read and submit refuses to send.
        if (requiresDirectSuite_ && !SecureTransport::negotiatedDirectSuite(connection_->tlsMetadata())) {
            close(invalid("Direct TLS suite rejected"));
            break;
        }
        authenticated_ = true;
        if (authenticationTimer_) authenticationTimer_->cancel();
        // Held across the callback, which may close and release this peer.
        auto self = shared_from_this();
        // Calls a copy, because a close inside the callback clears onReady while it is still
        // running. Reading starts after it returns, so the owner can still install onFrame here.
        if (auto ready = onReady) ready();
        if (!closed_) readHeader();
        break;
    }
    case ConnectionState::Kind::cancelled:
        close();
        break;
    case ConnectionState::Kind::setup:
    case ConnectionState::Kind::preparing:
        break;
    }
}

template <typename Handle>
NetworkConnection::ReceiveCompletion Peer::exactly(std::size_t length, Handle handle) {
    // Wraps a frame read so that its handler sees only complete data on an open peer. An error
    // wins over any bytes that came with it. A short result closes the peer: with the stream ended
    // it is reported as "peer disconnected", even in the middle of a frame, otherwise as
    // "truncated frame".
    return [weak = weak_from_this(), length, handle = std::move(handle)](
               std::vector<std::uint8_t> data, bool isComplete, std::optional<NetworkError> error) mutable {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        if (error) return self->close(std::make_exception_ptr(*error));
        if (data.size() != length) return self->close(invalid(isComplete ? "peer disconnected" : "truncated frame"));
        handle(*self, std::move(data));
    };
}

void Peer::readHeader() {
    // The header's buffer comes back with every header and serves the next one.
    connection_->receive(WireHeader::byteCount, WireHeader::byteCount, std::move(headerBuffer_),
                         exactly(WireHeader::byteCount, [](Peer& self, std::vector<std::uint8_t> data) {
                             std::optional<WireHeader> header;
                             try {
                                 // After a header that fails to decode, the start of the next
                                 // frame is unknown, so the connection is closed rather than
                                 // resynchronised.
                                 header = WireHeader::decode(data);
                             } catch (const KavriError&) {
                                 return self.close(std::current_exception());
                             }
                             self.headerBuffer_ = std::move(data);
                             // A frame without payload skips the second read and is delivered with
                             // an empty buffer.
                             if (header->size() > 0)
                                 self.readPayload(*header);
                             else
                                 self.deliver(*header, {});
                         }));
}

void Peer::readPayload(const WireHeader& header) {
    // The header reader has bounded the size already (at most 16 MiB, and less by kind). The
    // payload is read straight into the buffer that onFrame takes over.
    auto length = static_cast<std::size_t>(header.size());
    connection_->receive(length, length, exactly(length, [header](Peer& self, std::vector<std::uint8_t> data) {
                             self.deliver(header, std::move(data));
                         }));
}

void Peer::deliver(const WireHeader& header, std::vector<std::uint8_t> payload) {
    if (tracing() && header.kind() == WireHeader::Kind::video)
        videoFrameTrace->record(
            VideoFrameTraceStage::receiveComplete,
            {.token = VideoFrameTraceToken{videoFrameTraceGeneration, header.sequence(), header.timestamp()},
             .value = header.size(),
             .aux = static_cast<std::int64_t>(header.kind())});
    // Held across the callback, which may close and release this peer.
    auto self = shared_from_this();
    if (auto frame = onFrame) frame(header, std::move(payload));
    // The next header is requested only after onFrame returns, so at most one frame read is
    // pending and frames reach the owner in stream order.
    if (!closed_) readHeader();
}

void Peer::send(const WireHeader& header, std::span<const std::uint8_t> payload,
                std::optional<VideoFrameTraceToken> traceToken) {
    assertOnQueue(*queue_);
    // Copied only once the frame is known to go out.
    submit(header, payload.size(), traceToken, [payload] { return std::vector<std::uint8_t>(payload.begin(), payload.end()); });
}

void Peer::send(const WireHeader& header, std::vector<std::uint8_t>&& payload,
                std::optional<VideoFrameTraceToken> traceToken) {
    assertOnQueue(*queue_);
    // Capturing the caller's payload by reference works because submit calls this before it
    // returns. A rejected frame leaves the caller's buffer unmoved.
    submit(header, payload.size(), traceToken, [&payload] { return std::move(payload); });
}

template <typename TakePayload>
void Peer::submit(const WireHeader& header, std::size_t payloadSize, std::optional<VideoFrameTraceToken> traceToken,
                  TakePayload takePayload) {
    if (!traceToken && tracing() && header.kind() == WireHeader::Kind::video)
        traceToken = VideoFrameTraceToken{videoFrameTraceGeneration, header.sequence(), header.timestamp()};
    // The first check that fails names the traced outcome: a closed peer reports closed even if
    // the size is wrong too. The size must match because the reader takes exactly the number of
    // bytes the header states; with a header of 10 and a payload of 8, it would take 2 bytes from
    // the next frame.
    std::optional<VideoFrameTraceOutcome> rejected;
    if (closed_)
        rejected = VideoFrameTraceOutcome::closed;
    else if (!authenticated_)
        rejected = VideoFrameTraceOutcome::unauthenticated;
    else if (header.size() != static_cast<std::int64_t>(payloadSize))
        rejected = VideoFrameTraceOutcome::invalidPayload;
    if (rejected) {
        if (traceToken && tracing())
            videoFrameTrace->record(VideoFrameTraceStage::transportRejected,
                                    {.token = traceToken, .outcome = rejected});
        return;
    }
    if (traceToken && tracing())
        videoFrameTrace->record(VideoFrameTraceStage::transportSubmitted,
                                {.token = traceToken,
                                 .value = static_cast<std::int64_t>(payloadSize),
                                 .aux = static_cast<std::int64_t>(header.kind())});
    Pending frame{header.kind(), headerBytes(header), takePayload(), traceToken};
    if (bypassesBacklog(header.kind())) {
        write(std::move(frame), false);
        return;
    }
    backlog_.push_back(std::move(frame));
    pump();
}

void Peer::pump() {
    // One ordered write is in flight at a time. The rest stay in the backlog, where a close can
    // still drop them; once handed to the connection they could not be taken back.
    if (closed_ || orderedInFlight_ || backlog_.empty()) return;
    auto next = std::move(backlog_.front());
    backlog_.pop_front();
    orderedInFlight_ = true;
    write(std::move(next), true);
}

void Peer::write(Pending frame, bool ordered) {
    // The recorder is held by the completion so that a write finishing after the peer is gone
    // is still traced.
    auto token = frame.token;
    auto recorder = token && tracing() ? videoFrameTrace : nullptr;
    connection_->send(std::move(frame.header), std::move(frame.payload), [weak = weak_from_this(), recorder, token,
                                                                          ordered](std::optional<NetworkError> error) {
        auto self = weak.lock();
        if (recorder) {
            // Records what had become of the peer when the write finished: 0 still open, 1 closed,
            // 2 already released.
            std::int64_t aux = !self ? 2 : self->closed_ ? 1 : 0;
            recorder->record(error ? VideoFrameTraceStage::transportFailed : VideoFrameTraceStage::transportProcessed,
                             {.token = token,
                              .aux = aux,
                              .outcome = error ? VideoFrameTraceOutcome::error : VideoFrameTraceOutcome::success});
        }
        if (!self) return;
        if (error) return self->close(std::make_exception_ptr(*error));
        if (ordered) {
            // Cleared before pumping, since pump returns at once while the flag is set and the
            // backlog would stall. Unordered writes leave the flag alone, as an ordered one may
            // still be in flight.
            self->orderedInFlight_ = false;
            self->pump();
        }
    });
}

void Peer::traceClosed(bool failed) {
    if (!tracing()) return;
    // The trace value is signed, so a generation of 2^63 or more is recorded as 2^63 - 1 instead
    // of turning negative.
    auto generation = static_cast<std::int64_t>(
        std::min<std::uint64_t>(videoFrameTraceGeneration, std::numeric_limits<std::int64_t>::max()));
    videoFrameTrace->record(
        VideoFrameTraceStage::transportClosed,
        {.value = generation, .outcome = failed ? VideoFrameTraceOutcome::error : VideoFrameTraceOutcome::closed});
}

void Peer::close(std::exception_ptr error) {
    assertOnQueue(*queue_);
    if (closed_) return;
    // Set before anything else runs, so a close called again from onClose returns immediately and
    // the owner is told once.
    closed_ = true;
    traceClosed(error != nullptr);
    backlog_.clear();
    connection_->setStateHandler(nullptr);
    connection_->cancel();
    finishClose(std::move(error));
}

void Peer::close(const WireHeader& after, std::span<const std::uint8_t> payload, Queued queued) {
    assertOnQueue(*queue_);
    // When the last frame cannot be sent, this becomes a plain close, which drops the backlog and
    // cancels the connection. On a peer that is already closed it does nothing.
    if (closed_ || !authenticated_ || after.size() != static_cast<std::int64_t>(payload.size())) {
        close();
        return;
    }
    // The backlog goes straight to the connection because pump stops once the peer is closed. The
    // ordered frame in flight was handed over earlier, so order is kept. With video, control,
    // video waiting, dropVideo writes just the control frame before the last one.
    for (auto& entry : backlog_) {
        if (queued == Queued::dropVideo && entry.kind == WireHeader::Kind::video) continue;
        connection_->send(std::move(entry.header), std::move(entry.payload), nullptr);
    }
    backlog_.clear();
    auto connection = connection_;
    // A failure notice ends the connection once it is written; other last frames wait for the
    // device to close.
    const bool endOnceWritten = queued == Queued::dropVideo;
    // The completion holds the connection and not the peer, so the last frame can finish after the
    // owner has released the peer.
    connection_->send(headerBytes(after), {payload.begin(), payload.end()},
                      [connection, endOnceWritten](std::optional<NetworkError> error) {
                          if (error || endOnceWritten) connection->cancel();
                      });
    discardUntilClosed(connection_);
    // The discard reader holds the connection until it ends; the timer only cuts it short.
    queue_->after(lingerTimeout, [weak = std::weak_ptr<NetworkConnection>(connection_)] {
        if (auto lingering = weak.lock()) lingering->cancel();
    });
    // From here a pending frame read returns without delivering, and a finishing ordered write
    // starts no further one.
    closed_ = true;
    traceClosed(false);
    connection_->setStateHandler(nullptr);
    finishClose(nullptr);
}

void Peer::close(const Control& after, Queued queued) {
    assertOnQueue(*queue_);
    auto [header, payload] = controlFrame(after);
    close(header, payload, queued);
}

void Peer::finishClose(std::exception_ptr error) {
    if (authenticationTimer_) authenticationTimer_->cancel();
    // Held across the callback, which may release this peer; the handler is a copy because the
    // owner may replace or clear it while it runs.
    auto self = shared_from_this();
    if (auto handler = onClose) handler(std::move(error));
    // Dropping the handlers releases whatever they captured, which breaks a cycle if a capture
    // holds this peer. Handlers installed during onClose are cleared as well.
    onReady = nullptr;
    onFrame = nullptr;
    onClose = nullptr;
}

}  // namespace kavri
