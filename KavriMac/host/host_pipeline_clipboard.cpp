#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/clipboard/clipboard_transfer.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/host/host_pipeline.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"

namespace kavri {

ClipboardTransfer& HostPipeline::clipboardRelay() {
    if (clipboardTransfer) return *clipboardTransfer;
    ClipboardTransfer::Link link;
    // Through the peer itself: the result of a publish that finishes after the close still goes
    // to it, and a closed peer drops it.
    link.send = [peer = peer](const Control& message) { peer->send(message); };
    link.sendFrame = [peer = peer](const WireHeader& header, std::span<const std::uint8_t> payload) {
        peer->send(header, payload, std::nullopt);
    };
    link.fail = [weak = weak_from_this()](const std::exception& error) {
        if (auto self = weak.lock()) self->fail(std::make_exception_ptr(KavriError::invalid(error.what())));
    };
    clipboardTransfer = std::make_shared<ClipboardTransfer>(queue, environment->clipboardContext(),
                                                            environment->clipboardFileAccess(), std::move(link));
    return *clipboardTransfer;
}

void HostPipeline::clipboard(const Control& message) { clipboardRelay().clipboard(message); }

void HostPipeline::push(const MacClipboardPush& item) {
    if (!started || !wantsPush || closed) return;
    clipboardRelay().push(item);
}

void HostPipeline::selectHistory(const Control& message) {
    auto selection = history->select(*message.inputSequence, message.epoch);
    if (selection.gone) {
        // The device keeps its session; a notice that cannot be sent fails it.
        peer->send(Control::failure(Control::historyGoneCode, L(Control::FailureText::historyGone)));
        return;
    }
    if (selection.push) push(*selection.push);
}

}  // namespace kavri
