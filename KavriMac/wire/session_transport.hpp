#pragma once

#include "KavriMac/diagnostics/video_frame_trace.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/wire_header.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kavri {

// The framed connection a pipeline talks to: start it, send frames, close it, and hear when it
// is ready, when a frame arrives and when it has closed. Callbacks run on the transport's queue;
// an owner that installs them holds itself weakly in them. Errors are carried as
// std::exception_ptr; none means an orderly close.
class SessionTransport {
public:
    using ReadyHandler = std::function<void()>;
    // The payload is empty when the header's size is 0.
    using FrameHandler = std::function<void(const WireHeader& header, std::vector<std::uint8_t> payload)>;
    using CloseHandler = std::function<void(std::exception_ptr error)>;

    virtual ~SessionTransport() = default;

    ReadyHandler onReady;
    FrameHandler onFrame;
    CloseHandler onClose;

    virtual void start() = 0;
    virtual void send(const WireHeader& header, std::span<const std::uint8_t> payload,
                      std::optional<VideoFrameTraceToken> traceToken) = 0;
    // The same with a payload the sender gives up: a transport that writes later may keep its
    // buffer instead of copying it. By default it is sent as a view.
    virtual void send(const WireHeader& header, std::vector<std::uint8_t>&& payload,
                      std::optional<VideoFrameTraceToken> traceToken) {
        send(header, std::span<const std::uint8_t>(payload), traceToken);
    }
    // Closes at once; onClose is called once in the transport's life.
    virtual void close(std::exception_ptr error = nullptr) = 0;

    // Sends a control message as a control frame. Validation, encoding and header errors
    // propagate, and then nothing is sent.
    void send(const Control& control);
    // The control frame of a message: its header and JSON payload.
    static std::pair<WireHeader, std::vector<std::uint8_t>> controlFrame(const Control& control);
};

// The text of an error carried as std::exception_ptr; empty for none.
std::string errorText(const std::exception_ptr& error);

}  // namespace kavri
