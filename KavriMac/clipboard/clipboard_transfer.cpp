#include "KavriMac/clipboard/clipboard_transfer.hpp"

#include "core/kavri_error.hpp"
#include "core/logger.hpp"

#include <algorithm>

namespace kavri {
namespace {

const Logger logger("orbitlane.kavri", "clipboard");

}  // namespace

ClipboardTransfer::ClipboardTransfer(std::shared_ptr<Queue> session, ClipboardContext context, ClipboardFiles files,
                                     Link link)
    : session_(std::move(session)), context_(std::move(context)), files_(std::move(files)), link_(std::move(link)) {}

ClipboardTransfer::~ClipboardTransfer() { close(); }

void ClipboardTransfer::close() {
    if (closed_) return;
    closed_ = true;
    outgoingPush_.reset();
    discardIncoming();
}

void ClipboardTransfer::discardIncoming() {
    if (incoming_) incoming_->discard();
    incoming_.reset();
}

void ClipboardTransfer::sendIgnoringErrors(const Control& control) {
    try {
        link_.send(control);
    } catch (const std::exception& error) {
        logger.debug(std::string("clipboard message not sent: ") + error.what());
    }
}

void ClipboardTransfer::clipboard(const Control& control) {
    auto step = Control::clipboardStepFromRaw(control.code);
    if (!step) throw KavriError::invalid("Invalid clipboard step");
    switch (*step) {
    case Control::ClipboardStep::begin: {
        discardIncoming();
        incomingTag_ = control.inputSequence;
        auto kind = Clipboard::Kind::fromDescriptor(control.text);
        if (!kind || !control.byteCount) throw KavriError::invalid("Invalid clipboard item");
        incoming_ = std::make_shared<ClipboardReceiver>(std::move(*kind), *control.byteCount, context_);
        return;
    }
    case Control::ClipboardStep::end: {
        if (!incoming_ || !incoming_->complete()) throw KavriError::invalid("Incomplete clipboard item");
        auto receiver = std::move(incoming_);
        auto total = receiver->total();
        auto tag = incomingTag_;
        receiver->publish([weak = weak_from_this(), session = session_, total, tag](std::string text) {
            session->post([weak, total, tag, text = std::move(text)] {
                auto self = weak.lock();
                if (!self || self->closed_) return;
                auto done = Control::clipboardStep(Control::ClipboardStep::done);
                done.text = text;
                done.byteCount = total;
                done.inputSequence = tag;
                self->sendIgnoringErrors(done);
            });
        });
        return;
    }
    case Control::ClipboardStep::cancel:
        discardIncoming();
        return;
    case Control::ClipboardStep::pushProgress:
        if (outgoingPush_ && control.inputSequence == outgoingPush_->id() && control.byteCount &&
            *control.byteCount <= outgoingPush_->sent()) {
            outgoingPush_->setAcknowledged(std::max(outgoingPush_->acknowledged(), *control.byteCount));
            pumpPush();
        }
        return;
    case Control::ClipboardStep::pushCancel:
        if (outgoingPush_ && control.inputSequence == outgoingPush_->id()) releasePush();
        return;
    case Control::ClipboardStep::progress:
    case Control::ClipboardStep::done:
    case Control::ClipboardStep::push:
    case Control::ClipboardStep::pushEnd:
        break;
    }
    throw KavriError::invalid("Unexpected clipboard step");
}

void ClipboardTransfer::blob(std::span<const std::uint8_t> payload) {
    if (!incoming_) throw KavriError::invalid("Unexpected clipboard data");
    incoming_->append(payload);
    auto progress = Control::clipboardStep(Control::ClipboardStep::progress);
    progress.byteCount = incoming_->received();
    progress.inputSequence = incomingTag_;
    link_.send(progress);
}

void ClipboardTransfer::push(MacClipboardPush candidate) {
    if (closed_) return;
    if (outgoingPush_) endPush();
    auto id = ++pushSerial_;
    if (auto* file = std::get_if<std::filesystem::path>(&candidate.source.value)) {
        ClipboardUpload::open(std::move(candidate.kind), *file, id, openTimeout, session_, files_,
                              [weak = weak_from_this(), id](ClipboardUpload::Opened opened) {
                                  auto self = weak.lock();
                                  if (!self || self->closed_ || self->pushSerial_ != id || !opened.upload) return;
                                  self->beginPush(std::move(opened.upload));
                              });
        return;
    }
    std::unique_ptr<ClipboardUpload> upload;
    try {
        upload = std::make_unique<ClipboardUpload>(std::move(candidate.kind), std::move(candidate.source), id);
    } catch (const std::exception&) {
        return;  // empty or over the limit: nothing to push
    }
    beginPush(std::move(upload));
}

void ClipboardTransfer::beginPush(std::unique_ptr<ClipboardUpload> upload) {
    auto announce = Control::clipboardStep(Control::ClipboardStep::push);
    announce.text = upload->kind().descriptor();
    announce.byteCount = upload->total();
    announce.inputSequence = upload->id();
    try {
        link_.send(announce);
    } catch (const std::exception& error) {
        if (link_.fail) link_.fail(error);
        return;
    }
    outgoingPush_ = std::move(upload);
    pumpPush();
}

void ClipboardTransfer::pumpPush() {
    while (outgoingPush_ && !outgoingPush_->finished() &&
           outgoingPush_->sent() - outgoingPush_->acknowledged() < Clipboard::window) {
        std::optional<std::span<const std::uint8_t>> chunk;
        try {
            chunk = outgoingPush_->next();
        } catch (const std::exception& error) {
            // The device holds fewer bytes than announced and drops the item at the end.
            logger.notice(std::string("clipboard push ended early: ") + error.what());
            endPush();
            return;
        }
        if (!chunk) break;
        WireHeader header(WireHeader::Kind::blob, false, static_cast<std::int64_t>(chunk->size()), 0, 0, VideoCodec::h264);
        link_.sendFrame(header, *chunk);
    }
    if (outgoingPush_ && outgoingPush_->finished()) endPush();
}

void ClipboardTransfer::endPush() {
    auto end = Control::clipboardStep(Control::ClipboardStep::pushEnd);
    end.inputSequence = outgoingPush_->id();
    releasePush();
    sendIgnoringErrors(end);
}

void ClipboardTransfer::releasePush() { ClipboardUpload::release(std::move(outgoingPush_), *files_.queue); }

}  // namespace kavri
