#pragma once

#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/clipboard/clipboard_receiver.hpp"
#include "KavriMac/clipboard/clipboard_upload.hpp"
#include "KavriMac/clipboard/mac_clipboard_push.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/wire_header.hpp"
#include "core/queue.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace kavri {

// One connection's clipboard transfers, the host's side: at most one item arriving from the
// device and at most one push going to it, both in acknowledged chunks under Clipboard::window.
// Owned by the connection's pipeline through a shared_ptr; every method runs on the session queue.
class ClipboardTransfer : public std::enable_shared_from_this<ClipboardTransfer> {
public:
    // How the transfer reaches the connection. `send` validates and writes a control message and
    // may throw; `sendFrame` writes a header and its payload in order and never throws; `fail` is
    // the pipeline's failure path (a failure message, then the close).
    struct Link {
        std::function<void(const Control&)> send;
        std::function<void(const WireHeader&, std::span<const std::uint8_t>)> sendFrame;
        std::function<void(const std::exception&)> fail;
    };

    static constexpr double openTimeout = 3.0;

    // `session` is the connection's queue; results of the files queue and the main queue come
    // back to it before anything is sent.
    ClipboardTransfer(std::shared_ptr<Queue> session, ClipboardContext context, ClipboardFiles files, Link link);
    ~ClipboardTransfer();
    ClipboardTransfer(const ClipboardTransfer&) = delete;
    ClipboardTransfer& operator=(const ClipboardTransfer&) = delete;

    // A "clipboard" control from the device. Throws on a malformed or out-of-order message; the
    // caller hands the error to its failure path.
    void clipboard(const Control& control);
    // A blob frame's payload. Throws "Unexpected clipboard data" without a transfer under way.
    void blob(std::span<const std::uint8_t> payload);
    // Carries one item to the device, replacing a push still under way. The caller checks that
    // the connection started and that the device listed the push capability.
    void push(MacClipboardPush candidate);
    // Runs once: drops the push (its file closes) and discards the arriving item.
    void close();

    const ClipboardReceiver* incoming() const { return incoming_.get(); }
    std::optional<std::uint64_t> incomingTag() const { return incomingTag_; }
    const ClipboardUpload* outgoingPush() const { return outgoingPush_.get(); }
    std::uint64_t pushSerial() const { return pushSerial_; }
    bool closed() const { return closed_; }

private:
    void beginPush(std::unique_ptr<ClipboardUpload> upload);
    void pumpPush();
    void endPush();
    void releasePush();
    void sendIgnoringErrors(const Control& control);
    void discardIncoming();

    std::shared_ptr<Queue> session_;
    ClipboardContext context_;
    ClipboardFiles files_;
    Link link_;
    std::shared_ptr<ClipboardReceiver> incoming_;
    std::optional<std::uint64_t> incomingTag_;
    std::unique_ptr<ClipboardUpload> outgoingPush_;
    std::uint64_t pushSerial_ = 0;
    bool closed_ = false;
};

}  // namespace kavri
