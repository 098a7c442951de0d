/*
 * Moves clipboard items both ways between this session and the host, as control steps and blob
 * frames. An upload is opened, announced with begin, streamed by pump while the unacknowledged
 * bytes stay under a window, and closed with end; the host's progress replies call pump again, and
 * done finishes it. An incoming push is announced, filled chunk by chunk with a progress answer
 * for each, then handed to the observer. At most one upload and one push are held, a newer one
 * replacing the older. Generation and serial numbers stop late callbacks from touching a newer
 * upload or connection.
 */
#include <algorithm>
#include <unordered_set>

#include "KavriMac/device/session/client_session.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"

namespace kavri {
namespace {

// These texts are lookup keys for L, and clipboardFailureMessage compares against the looked-up
// form, so a new failure text reaches the user only if it is also added to the set there.
constexpr std::string_view notConnected = "Mac에 연결되어 있지 않아요";
constexpr std::string_view connectionLost = "연결이 끊겨 전송을 멈췄어요";
constexpr std::string_view empty = "보낼 내용이 비어 있어요";
constexpr std::string_view tooLarge = "1GB보다 큰 항목은 보낼 수 없어요";
constexpr std::string_view unreadable = "파일을 끝까지 읽지 못했어요";
constexpr std::string_view notSent = "Mac 클립보드로 보내지 못했어요";

// The item's id travels in inputSequence, the same field pushStep reads to match a pushEnd to its
// push.
Control clipboardControl(Control::ClipboardStep step, std::optional<std::uint64_t> id = std::nullopt) {
    Control control = Control::clipboardStep(step);
    control.inputSequence = id;
    return control;
}

std::exception_ptr failure(std::string_view text) { return std::make_exception_ptr(KavriError::invalid(L(text))); }

}  // namespace

// Rethrows the error to look at its type and text. Only the texts in the set pass through
// unchanged; another KavriError, a foreign exception or a null pointer all end in the general
// text, so internal wording is not shown.
std::string ClientSession::clipboardFailureMessage(const std::exception_ptr& error) {
    static const std::unordered_set<std::string> known = {L(notConnected), L(connectionLost), L(empty), L(tooLarge),
                                                          L(unreadable)};
    try {
        if (error) std::rethrow_exception(error);
    } catch (const KavriError& thrown) {
        if (known.contains(thrown.what())) return thrown.what();
    } catch (...) {
    }
    return L(notSent);
}

void ClientSession::configureAcceptsClipboardPush(bool accepts) {
    onQueue([accepts](ClientSession& session) {
        session.acceptsClipboardPush_ = accepts;
        // The flag alone only affects later pushes, so one already running is cancelled here, even
        // if it was let in as the answer to a history selection.
        if (!accepts) session.cancelPush();
    });
}

void ClientSession::setClipboardObserver(std::weak_ptr<ClientClipboardObserver> observer) {
    onQueue([observer = std::move(observer)](ClientSession& session) { session.clipboardObserver_ = observer; });
}

void ClientSession::sendClipboard(Clipboard::Kind kind, ClipboardUpload::Source source) {
    // std::function needs a copyable callable, so the source travels behind a shared pointer and
    // is moved out once on the queue.
    auto shared = std::make_shared<ClipboardUpload::Source>(std::move(source));
    onQueue([kind = std::move(kind), shared](ClientSession& session) mutable {
        const std::uint64_t epoch = session.generation_;
        auto transport = session.peer_;
        if (!transport) return session.completeClipboard(failure(notConnected), epoch);
        if (session.outgoing_) {
            auto cancel = clipboardControl(Control::ClipboardStep::cancel);
            cancel.byteCount = 0;
            try {
                transport->send(cancel);
            } catch (const std::exception&) {
                // The begin that follows tells the host as much.
            }
        }
        // The replaced upload gets no clipboardDone; the observer hears only how the new one ends.
        ClipboardUpload::release(std::move(session.outgoing_), *session.clipboardFiles_.queue);
        session.outgoingGeneration_.reset();
        session.openingClipboard_ = false;
        // The serial becomes the upload's id and exposes late file opens. If upload 4 is still
        // opening when upload 5 starts, openingClipboard_ is true again by the time 4 reports, and
        // only 4 != 5 keeps it from being sent.
        const std::uint64_t serial = ++session.uploadSerial_;

        if (auto* file = std::get_if<std::filesystem::path>(&shared->value)) {
            // While the file opens, outgoing_ is still null, so this flag is what lets
            // endClipboard report a connection lost in the meantime.
            session.openingClipboard_ = true;
            session.outgoingGeneration_ = epoch;
            std::weak_ptr<ClientSession> weak = session.weak_from_this();
            std::weak_ptr<SessionTransport> weakTransport = transport;
            ClipboardUpload::open(std::move(kind), *file, serial, session.clipboardOpenTimeout_, session.queue_,
                                  session.clipboardFiles_,
                                  [weak, weakTransport, epoch, serial](ClipboardUpload::Opened opened) {
                                      auto self = weak.lock();
                                      // Another upload, or another connection, made this one moot.
                                      if (!self || !self->openingClipboard_ || self->generation_ != epoch ||
                                          self->uploadSerial_ != serial)
                                          return;
                                      if (!opened.upload) return self->completeClipboard(opened.error, epoch);
                                      self->beginUpload(std::move(opened.upload), epoch, weakTransport.lock());
                                  });
            return;
        }
        // Sources other than a path need no asynchronous open; a constructor that throws is
        // reported as the upload's end.
        std::unique_ptr<ClipboardUpload> upload;
        try {
            upload = std::make_unique<ClipboardUpload>(std::move(kind), std::move(*shared), serial);
        } catch (...) {
            return session.completeClipboard(std::current_exception(), epoch);
        }
        session.beginUpload(std::move(upload), epoch, transport);
    });
}

void ClientSession::beginUpload(std::unique_ptr<ClipboardUpload> upload, std::uint64_t epoch,
                                const std::shared_ptr<SessionTransport>& transport) {
    // An upload that lost its connection or was replaced is dropped without a word to the
    // observer.
    if (!transport || peer_ != transport || generation_ != epoch || uploadSerial_ != upload->id()) return;
    openingClipboard_ = false;
    auto begin = clipboardControl(Control::ClipboardStep::begin, upload->id());
    begin.text = upload->kind().descriptor();
    begin.byteCount = upload->total();
    try {
        transport->send(begin);
    } catch (...) {
        return completeClipboard(std::current_exception(), epoch);
    }
    // Stored only after begin was sent, so pump cannot put chunks on the wire ahead of their
    // announcement.
    outgoing_ = std::move(upload);
    outgoingGeneration_ = epoch;
    pump();
}

// Runs after begin and again after each accepted progress reply, sending until the window is full
// or no chunk is left. Room is tested before a chunk is taken, so with a single byte of room a
// whole chunk still goes out and the window can be overshot by part of a chunk.
void ClientSession::pump() {
    if (!outgoing_ || !peer_) return;
    try {
        while (outgoing_->sent() - outgoing_->acknowledged() < Clipboard::window) {
            auto chunk = outgoing_->next();
            if (!chunk) break;
            // The header is given no upload id, so chunks belong to the begin sent before them and
            // the order must hold.
            WireHeader header(WireHeader::Kind::blob, false, static_cast<std::int64_t>(chunk->size()), 0, 0,
                              VideoCodec::h264);
            peer_->send(header, *chunk, std::nullopt);
        }
        // Later progress replies re-enter pump with the upload still finished; the mark, set
        // before sending, keeps end from going out twice.
        if (outgoing_->finished() && !outgoing_->endSent()) {
            outgoing_->setEndSent(true);
            peer_->send(clipboardControl(Control::ClipboardStep::end));
        }
    } catch (...) {
        completeClipboard(std::current_exception(), outgoingGeneration_.value_or(generation_));
    }
}

// The common end of an upload, successful or not, also when none was stored yet. State is cleared
// before the observer is told, so it hears of the end with no upload left in place.
void ClientSession::completeClipboard(ClipboardResult result, std::uint64_t epoch) {
    ClipboardUpload::release(std::move(outgoing_), *clipboardFiles_.queue);
    outgoingGeneration_.reset();
    openingClipboard_ = false;
    if (auto observer = clipboardObserver_.lock()) observer->clipboardDone(result, epoch);
}

void ClientSession::clipboard(const Control& control) {
    const auto step = Control::clipboardStepFromRaw(control.code);
    if (step == Control::ClipboardStep::push || step == Control::ClipboardStep::pushEnd)
        return pushStep(control, generation_);
    clipboardReply(control);
}

void ClientSession::clipboardReply(const Control& control) {
    // A code that maps to no step is treated as cancel, which has no case here and so throws like
    // any other unexpected step.
    switch (Control::clipboardStepFromRaw(control.code).value_or(Control::ClipboardStep::cancel)) {
    case Control::ClipboardStep::done:
        if (outgoing_ && outgoing_->accepts(control))
            completeClipboard(control.text, outgoingGeneration_.value_or(generation_));
        return;
    case Control::ClipboardStep::progress: {
        if (!outgoing_ || !outgoing_->accepts(control) || !control.byteCount) return;
        // Acknowledgement never moves back: after 300, a reply of 200 leaves 300, so bytes already
        // confirmed do not count against the window again.
        outgoing_->setAcknowledged(std::max(outgoing_->acknowledged(), *control.byteCount));
        const auto acknowledged = outgoing_->acknowledged();
        const auto total = outgoing_->total();
        if (auto observer = clipboardObserver_.lock())
            observer->clipboardProgress(acknowledged, total, outgoingGeneration_.value_or(generation_));
        pump();
        return;
    }
    default:
        throw KavriError::invalid("Unexpected clipboard reply");
    }
}

void ClientSession::pushStep(const Control& control, std::uint64_t epoch) {
    if (control.code == static_cast<std::uint16_t>(Control::ClipboardStep::pushEnd)) {
        // An end for a push that was cancelled, refused or replaced finds no matching id and is
        // ignored.
        if (!incomingPush_ || control.inputSequence != incomingPush_->id()) return;
        auto finished = std::move(incomingPush_);
        auto file = finished->finish();
        if (auto observer = clipboardObserver_.lock(); file && observer) observer->clipboardPush(finished->kind(), *file, epoch);
        return;
    }
    // A new push drops the running one before its own fields are checked, so even a malformed push
    // ends the earlier one.
    if (auto running = std::move(incomingPush_)) running->discard();
    auto kind = Clipboard::Kind::fromDescriptor(control.text);
    if (!control.inputSequence || !kind || !control.byteCount) throw KavriError::invalid("Invalid clipboard push");
    // Only a text answers a history selection; a picture never uses up the wait.
    const bool forHistory = kind->which() == Clipboard::Kind::Case::text && historyText_.take(now());
    // A text answering a history selection is let in even with pushes switched off. The wait is
    // taken before this test, so such a text uses it up when pushes are accepted too.
    if (acceptsClipboardPush_ || forHistory) {
        try {
            incomingPush_ = std::make_unique<ClipboardDownload>(*kind, *control.byteCount, *control.inputSequence);
        } catch (const std::exception&) {
            // Refused below, like a push the owner does not want.
        }
        if (incomingPush_) {
            if (auto observer = clipboardObserver_.lock()) observer->clipboardPushBegin(*kind, *control.byteCount, epoch);
            return;
        }
    }
    peer_->send(clipboardControl(Control::ClipboardStep::pushCancel, control.inputSequence));
}

void ClientSession::pushChunk(std::span<const std::uint8_t> chunk) {
    // Chunks can still arrive after a push was refused or cancelled; they are dropped here.
    if (!incomingPush_) return;
    try {
        incomingPush_->append(chunk);
    } catch (const std::exception&) {
        // What cannot be stored is refused; the connection stays.
        return cancelPush();
    }
    auto progress = clipboardControl(Control::ClipboardStep::pushProgress, incomingPush_->id());
    progress.byteCount = incomingPush_->received();
    peer_->send(progress);
}

// Taking the push out first makes a second call do nothing. The stored data is discarded even
// without a connection; the observer is not told.
void ClientSession::cancelPush() {
    auto running = std::move(incomingPush_);
    if (!running) return;
    running->discard();
    if (!peer_) return;
    try {
        peer_->send(clipboardControl(Control::ClipboardStep::pushCancel, running->id()));
    } catch (const std::exception&) {
        // The host learns of it when the connection ends.
    }
}

void ClientSession::endClipboard() {
    // Covers both an upload being sent and a file still opening. Completing clears the opening
    // flag, so an open that finishes afterwards is ignored.
    if (outgoing_ || openingClipboard_)
        completeClipboard(failure(connectionLost), outgoingGeneration_.value_or(generation_));
    if (auto running = std::move(incomingPush_)) running->discard();
}

}  // namespace kavri
