#pragma once

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/wire/session_transport.hpp"
#include "core/queue.hpp"
#include "platform/network/network_connection.hpp"

#include <deque>
#include <memory>

namespace kavri {

// The framed TLS connection over one network connection. It lives on its queue: every member
// is called there, and the connection's states, completions and the peer's timers arrive
// there (debug builds assert it). The handlers it installs hold it weakly. Releasing a Peer neither closes nor cancels
// its connection, so owners close it first. Callbacks may close the peer or drop it while they
// run.
class Peer : public SessionTransport, public std::enable_shared_from_this<Peer> {
public:
    static constexpr double authenticationTimeout = 8.0;
    static constexpr double lingerTimeout = 1.0;
    static constexpr std::size_t discardChunkBytes = 65536;

    // `connection` has not been started.
    static std::shared_ptr<Peer> make(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<Queue> queue,
                                      bool requiresDirectSuite);

    void start() override;
    using SessionTransport::send;
    // Never throws or reports: a frame that cannot be sent is dropped.
    void send(const WireHeader& header, std::span<const std::uint8_t> payload,
              std::optional<VideoFrameTraceToken> traceToken = std::nullopt) override;
    // The same, keeping the payload's buffer instead of copying it.
    void send(const WireHeader& header, std::vector<std::uint8_t>&& payload,
              std::optional<VideoFrameTraceToken> traceToken) override;
    void close(std::exception_ptr error = nullptr) override;
    // What a close with a last frame does with the frames still waiting behind the one being
    // written: sends them all, or drops the video among them and ends the connection as soon as
    // the last frame is written (at most `lingerTimeout`).
    enum class Queued { send, dropVideo };
    // Writes what is queued and this last frame, reports the close at once, and lets the
    // connection end by itself: when the other side closes, a read or write fails, or after
    // `lingerTimeout`.
    void close(const WireHeader& after, std::span<const std::uint8_t> payload = {}, Queued queued = Queued::send);
    // The same with a control message as the last frame; its validation, encoding and header
    // errors propagate, and then nothing is sent and the peer stays open.
    void close(const Control& after, Queued queued = Queued::send);

    // Diagnostics; absent unless the session installs a recorder.
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace;
    std::uint64_t videoFrameTraceGeneration = 0;

    bool isClosed() const { return closed_; }
    bool isAuthenticated() const { return authenticated_; }
    bool requiresDirectSuite() const { return requiresDirectSuite_; }
    const std::shared_ptr<NetworkConnection>& connection() const { return connection_; }

private:
    // Only `make`: the handlers a peer installs need it owned by a shared_ptr from the start.
    Peer(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<Queue> queue, bool requiresDirectSuite);

    // An encoded frame waiting for the connection: header and payload in their own buffers.
    struct Pending {
        WireHeader::Kind kind;
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> payload;
        std::optional<VideoFrameTraceToken> token;
    };

    void stateChanged(const ConnectionState& state);
    void readHeader();
    void readPayload(const WireHeader& header);
    void deliver(const WireHeader& header, std::vector<std::uint8_t> payload);
    // `takePayload` yields the payload's bytes; it runs only for a frame that goes out.
    template <typename TakePayload>
    void submit(const WireHeader& header, std::size_t payloadSize, std::optional<VideoFrameTraceToken> traceToken,
                TakePayload takePayload);
    void pump();
    void write(Pending frame, bool ordered);
    void finishClose(std::exception_ptr error);
    bool tracing() const { return videoFrameTrace && videoFrameTrace->isEnabled(); }
    void traceClosed(bool failed);

    // Runs `handle` with the data of a receive of exactly `length` bytes, unless the peer is
    // gone or closed; every other outcome closes the peer.
    template <typename Handle>
    NetworkConnection::ReceiveCompletion exactly(std::size_t length, Handle handle);

    const std::shared_ptr<NetworkConnection> connection_;
    const std::shared_ptr<Queue> queue_;
    const bool requiresDirectSuite_;
    bool started_ = false;
    bool closed_ = false;
    bool authenticated_ = false;
    bool orderedInFlight_ = false;
    std::deque<Pending> backlog_;
    std::vector<std::uint8_t> headerBuffer_;
    TimerHandle authenticationTimer_;
};

}  // namespace kavri
