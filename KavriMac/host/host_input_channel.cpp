/*
 * Feeds a device's messages into the input sink and builds the replies that go back. An input
 * message passes the sink's permission, the memory of refused key presses and the session's
 * admission, while a release of everything skips all three. Applied messages are counted, and the
 * highest sequence number seen on a move is kept for the cursor report to carry. System actions
 * take a separate path: they are submitted here and counted once their outcome proves current.
 */
#include "KavriMac/host/host_input_channel.hpp"

#include <algorithm>

#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/media/stream_picture.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"
#include "core/number_text.hpp"

namespace kavri {

HostInputChannel::HostInputChannel(std::shared_ptr<Queue> queue, std::unique_ptr<InputSink> input,
                                   std::unique_ptr<MacSystemActions> systemActions, double pointerHeight)
    : queue_(std::move(queue)),
      input_(std::move(input)),
      systemActions_(std::move(systemActions)),
      pointerHeight_(pointerHeight) {}

HostInputChannel::~HostInputChannel() = default;

void HostInputChannel::negotiate(const SessionFeatures& offered, bool usesLocalCursor) {
    assertOnQueue(*queue_);
    // False until the hello, so a system action that arrives earlier throws.
    wantsSystemActions_ = offered.systemActions;
    usesLocalCursor_ = usesLocalCursor;
}

std::optional<Control> HostInputChannel::apply(const Control& message, const Admit& admit,
                                               const Confinement& confinement) {
    assertOnQueue(*queue_);
    // Letting go has to work even when permission is gone or the session refuses this device, or
    // held keys could stay down.
    bool releasing = message.kind == Control::Kind::releaseAll;
    if (releasing) systemActions_->cancel();
    if (!releasing && !input_->isPermitted()) {
        // The flag is never cleared, so after the first notice further messages without permission
        // are dropped silently.
        if (reportedPermission_) return std::nullopt;
        reportedPermission_ = true;
        return Control::failure(Control::accessibilityCode, L(Control::FailureText::accessibility));
    }
    if (!releasing) {
        bool isKey = message.kind == Control::Kind::key;
        // Say code 12 goes down while admission is refused and is stored: its release is dropped
        // here without asking admission, since the sink never saw the press. Erasing the code lets
        // the next press be judged afresh.
        if (isKey && !message.down && droppedKeys_.erase(message.code) > 0) return std::nullopt;
        if (!admit()) {
            if (isKey && message.down) droppedKeys_.insert(message.code);
            return std::nullopt;
        }
        // Set just before the message is applied, so the sink works with the current display, and
        // a refused message changes nothing. Without a callback the sink keeps what it was last
        // given.
        if (confinement) input_->setConfinedDisplay(confinement());
    }
    // Read once so both halves agree; if tracing were switched on in between, the duration would
    // be measured from 0.
    bool tracing = videoFrameTrace_ && videoFrameTrace_->isEnabled();
    auto startedAt = tracing ? videoFrameTrace_->now() : 0;
    input_->apply(message);
    if (tracing) {
        auto took = static_cast<std::int64_t>(videoFrameTrace_->now() - startedAt);
        videoFrameTrace_->record(VideoFrameTraceStage::inputApplyDuration,
                                 {.value = took, .aux = message.inputTraceCategory()});
    }
    ++inputs_;
    if (message.kind == Control::Kind::move && message.inputSequence)
        lastInputSequence_ = std::max(lastInputSequence_, *message.inputSequence);
    return std::nullopt;
}

std::optional<Control> HostInputChannel::systemAction(std::uint16_t code, MacSystemActions::Completion completion) {
    assertOnQueue(*queue_);
    auto action = Control::systemActionFromRaw(code);
    if (!wantsSystemActions_ || !action) throw KavriError::invalid("Unnegotiated system action");
    // Unlike in apply, each refused attempt is answered, and the completion is dropped uncalled.
    if (!input_->isPermitted()) return Control::failure(Control::accessibilityCode);
    systemActions_->submit(*action, std::move(completion));
    return std::nullopt;
}

bool HostInputChannel::systemActionDone(std::int64_t generation) {
    assertOnQueue(*queue_);
    // A stale outcome leaves the count alone.
    if (!systemActions_->isCurrent(generation)) return false;
    ++inputs_;
    return true;
}

std::optional<Control> HostInputChannel::cursor(const Rect& display, Size picture) {
    assertOnQueue(*queue_);
    // Leaves before lastCursor_ changes, so the next usable display is still compared with the
    // last report sent.
    if (display.size.width < 1 || display.size.height < 1) return std::nullopt;
    auto message = StreamPicture::cursor(input_->cursorPosition(), display, pointerHeight_, picture);
    bool permitted = input_->isPermitted();
    message.down = permitted;
    message.inputSequence = lastInputSequence_;
    // The timer runs 30 times a second; only a change goes out.
    std::string key = shortestNumberText(message.x) + "," + shortestNumberText(message.y) + "," +
                      std::to_string(lastInputSequence_) + "," + (permitted ? "true" : "false") + "," +
                      shortestNumberText(message.cursorWidth.value_or(0)) + "," +
                      shortestNumberText(message.cursorHeight.value_or(0));
    // The sequence number is part of the key, so going from 8 to 9 sends a report even if the
    // pointer stayed put. The first call always reports, because lastCursor_ starts empty and a
    // key contains commas.
    if (key == lastCursor_) return std::nullopt;
    lastCursor_ = key;
    return message;
}

void HostInputChannel::setDisplay(std::uint32_t display, std::optional<std::uint32_t> confined) {
    assertOnQueue(*queue_);
    input_->setDisplay(display);
    input_->setConfinedDisplay(confined);
}

void HostInputChannel::setPictureSize(Size picture) {
    assertOnQueue(*queue_);
    input_->setPictureSize(picture);
}

// Leaves a running system action alone, whereas a releaseAll message passing through apply cancels
// it.
void HostInputChannel::releaseAll() {
    assertOnQueue(*queue_);
    input_->releaseAll();
}

void HostInputChannel::cancelAll() {
    assertOnQueue(*queue_);
    systemActions_->cancel();
    input_->releaseAll();
}

void HostInputChannel::setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder) {
    assertOnQueue(*queue_);
    videoFrameTrace_ = std::move(recorder);
}

bool HostInputChannel::isHolding() const {
    assertOnQueue(*queue_);
    return input_->isHolding();
}

Point HostInputChannel::cursorPosition() const {
    assertOnQueue(*queue_);
    return input_->cursorPosition();
}

bool HostInputChannel::usesLocalCursor() const {
    assertOnQueue(*queue_);
    return usesLocalCursor_;
}

std::int64_t HostInputChannel::inputs() const {
    assertOnQueue(*queue_);
    return inputs_;
}

}  // namespace kavri
