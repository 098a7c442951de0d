/*
 * Carries clipboard content from the pasteboard watcher to the pipelines. Watcher callbacks arrive
 * on the main queue and post to the session queue, where text is recorded in the history, offered
 * to the pipelines and, when long enough, pushed as well. Other copied items skip the history and
 * are pushed only while it is recording.
 */
#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/clipboard/mac_clipboard_push.hpp"
#include "KavriMac/host/host_session.hpp"
#include "platform/workspace/pasteboard.hpp"

namespace kavri {

ClipboardContext HostSessionEnvironment::clipboardContext() const {
    return ClipboardContext{main, clipboardFileAccess().queue, pasteboard ? pasteboard : Pasteboard::general(),
                            clipboardPictures ? clipboardPictures : ClipboardContext::sharedPicturesQueue()};
}

ClipboardFiles HostSessionEnvironment::clipboardFileAccess() const {
    return clipboardFiles ? *clipboardFiles : ClipboardFiles::system();
}

void HostSession::startClipboardWatcher() {
    // A weak reference keeps the watcher from prolonging the session's life. It is locked again
    // after the hop, because the session can end while the task waits.
    std::weak_ptr<HostSession> weak = weak_from_this();
    // Both callbacks come on the main queue and only hop.
    history_->start(
        [weak](std::string text, bool own) {
            auto self = weak.lock();
            if (!self) return;
            self->queue()->post([weak, text = std::move(text), own] {
                if (auto self = weak.lock()) self->clipboardCopied(text, own);
            });
        },
        [weak](MacClipboardPush item) {
            if (auto self = weak.lock()) self->pushClipboard(std::move(item));
        });
}

void HostSession::clipboardCopied(const std::string& text, bool own) {
    auto item = history_->record(text);
    // Text the history does not take is neither offered nor pushed.
    if (!item) return;
    auto message = history_->control(*item, false);
    for (const auto& pipeline : std::vector(pipelines_)) pipeline->offerHistory(message);
    // What the program itself put on the pasteboard is offered, never pushed back.
    if (own) return;
    if (auto whole = MacClipboardPush::longText(text)) pushToPipelines(*whole);
}

void HostSession::pushClipboard(MacClipboardPush item) {
    queue()->post([weak = weak_from_this(), item = std::move(item)] {
        auto self = weak.lock();
        // Recording is checked when the task runs, not when it was posted, so an item queued just
        // before recording stopped is dropped.
        if (!self || !self->history_->isRecording()) return;
        self->pushToPipelines(item);
    });
}

void HostSession::pushToPipelines(const MacClipboardPush& item) {
    // A copy of the list: a push whose announcement fails closes its pipeline.
    for (const auto& pipeline : std::vector(pipelines_)) pipeline->push(item);
}

}  // namespace kavri
