/*
 * Relays clipboard traffic between one device and the Mac by handing items to a transfer object
 * that is built when first needed. The flags stored by negotiate decide whether pushes go out and
 * whether the history is replayed; until then both are off. Selecting a history item feeds into
 * the same push path, so the push flag governs restored items as well.
 */
#include "KavriMac/host/host_clipboard_relay.hpp"

#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"

namespace kavri {

HostClipboardRelay::HostClipboardRelay(std::shared_ptr<Queue> queue,
                                       std::shared_ptr<const HostSessionEnvironment> environment,
                                       std::shared_ptr<MacClipboardHistory> history, MakeLink makeLink)
    : queue_(std::move(queue)),
      environment_(std::move(environment)),
      history_(std::move(history)),
      makeLink_(std::move(makeLink)) {}

HostClipboardRelay::~HostClipboardRelay() = default;

ClipboardTransfer& HostClipboardRelay::transfer() {
    // Arriving items and pushes share this one transfer, so whichever comes first creates it for
    // both.
    if (!clipboardTransfer_)
        clipboardTransfer_ = std::make_shared<ClipboardTransfer>(queue_, environment_->clipboardContext(),
                                                                 environment_->clipboardFileAccess(), makeLink_());
    return *clipboardTransfer_;
}

void HostClipboardRelay::negotiate(const SessionFeatures& offered) {
    assertOnQueue(*queue_);
    wantsHistory_ = offered.clipboardHistory;
    wantsPush_ = offered.clipboardPush;
}

void HostClipboardRelay::clipboard(const Control& message) {
    assertOnQueue(*queue_);
    transfer().clipboard(message);
}

void HostClipboardRelay::blob(std::span<const std::uint8_t> payload) {
    assertOnQueue(*queue_);
    transfer().blob(payload);
}

void HostClipboardRelay::push(const MacClipboardPush& item) {
    assertOnQueue(*queue_);
    // Without negotiated pushes the item is dropped silently, before a transfer is created for it.
    if (wantsPush_) transfer().push(item);
}

std::optional<Control> HostClipboardRelay::history(const Control& message) {
    assertOnQueue(*queue_);
    if (message.code != static_cast<std::uint16_t>(Control::HistoryStep::select) || !message.inputSequence)
        throw KavriError::invalid("Unexpected history step");
    auto selection = history_->select(*message.inputSequence, message.epoch);
    if (selection.gone)
        return Control::failure(Control::historyGoneCode, L(Control::FailureText::historyGone));
    // A selection that is not gone may still carry no push; the device then gets neither an item
    // nor a notice.
    if (selection.push) push(*selection.push);
    return std::nullopt;
}

std::optional<std::uint64_t> HostClipboardRelay::epoch() const {
    assertOnQueue(*queue_);
    if (!history_) return std::nullopt;
    return history_->epoch();
}

std::vector<Control> HostClipboardRelay::replay() const {
    assertOnQueue(*queue_);
    std::vector<Control> items;
    // A missing history and a device that did not ask both give an empty list, not an error.
    if (!wantsHistory_ || !history_) return items;
    for (const auto& item : history_->items()) items.push_back(history_->control(item, true));
    return items;
}

void HostClipboardRelay::close() {
    assertOnQueue(*queue_);
    // The closed transfer is kept, so a later call reaches it instead of building a fresh one.
    if (clipboardTransfer_) clipboardTransfer_->close();
}

bool HostClipboardRelay::wantsHistory() const {
    assertOnQueue(*queue_);
    return wantsHistory_;
}

}  // namespace kavri
