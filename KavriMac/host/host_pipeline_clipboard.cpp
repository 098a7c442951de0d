#include "KavriMac/host/host_pipeline.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

ClipboardTransfer::Link HostPipeline::clipboardLink() {
    ClipboardTransfer::Link link;
    // Through the peer itself: the result of a publish that finishes after the close still goes
    // to it, and a closed peer drops it.
    link.send = [peer = peer_](const Control& message) { peer->send(message); };
    link.sendFrame = [peer = peer_](const WireHeader& header, std::span<const std::uint8_t> payload) {
        peer->send(header, payload, std::nullopt);
    };
    link.fail = [weak = weak_from_this()](const std::exception& error) {
        if (auto self = weak.lock()) self->fail(std::make_exception_ptr(KavriError::invalid(error.what())));
    };
    return link;
}

void HostPipeline::push(const MacClipboardPush& item) {
    assertOnQueue(*queue_);
    if (!started_ || closed_) return;
    clipboard_.push(item);
}

void HostPipeline::offerHistory(const Control& item) {
    assertOnQueue(*queue_);
    if (!started_ || closed_ || !clipboard_.wantsHistory()) return;
    sendIgnoringErrors(item);
}

}  // namespace kavri
