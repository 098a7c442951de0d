/*
 * Turns a backspace followed by Korean text into a revision that types over the last syllable,
 * instead of deleting it and typing again. handleHangulReplacement() holds the backspace until its
 * release and text arrive, and replace() then opens a revision that is checked by spaced looks.
 * resolveRevision() types over the syllable, replays the messages as ordinary input or drops them,
 * and then drains what queued up meanwhile. If the expected messages do not follow, the held
 * backspace is flushed as a normal key.
 */
#include "KavriMac/input/input_sink.hpp"

#include <algorithm>
#include <array>

namespace kavri {

namespace {

constexpr std::uint16_t deleteKey = 51;
constexpr std::uint16_t leftArrowKey = 123;
constexpr std::uint16_t leftArrowCharacter = 0xF702;
// Seconds a backspace may wait for the rest of a revision; the timer then sends it as a normal
// key, so a plain delete is late by about 12 ms at most.
constexpr double deleteHold = 0.012;

std::int64_t utf16Length(std::string_view text) { return static_cast<std::int64_t>(utf16Text(text).size()); }

}  // namespace

// A delete counts as soft when it carries the software marker, or when it has no text but software
// typing is active.
bool InputSink::isSoftDelete(const Control& control) const {
    return control.kind == Control::Kind::key && control.code == deleteKey &&
           (control.text == Control::softwareBackspace || (control.text.empty() && softwareTextActive_));
}

// A message that carries no caps lock state agrees with either one.
bool InputSink::capsLockAgrees(const Control& control) const {
    return !control.capsLock || *control.capsLock == capsLock_;
}

// Returns true when it has taken the message. For 하 revised to 한, the delete press is held, its
// release is stored beside it, and the text 한 completes the revision. Another message in between
// flushes the held delete first and is then judged on its own.
bool InputSink::handleHangulReplacement(const Control& control) {
    // After a dropped revision nothing typed is left to replace, but the device goes on revising
    // what it believes it typed: those revisions are held and dropped too, until plain text.
    const auto revising = [this] { return lastHangul_ || rejectHangulRevision_; };
    if (pendingDelete_) {
        if (isSoftDelete(control) && !control.down && !pendingDelete_->up &&
            control.text == pendingDelete_->down.text && capsLockAgrees(control)) {
            pendingDelete_->up = control;
            return true;
        }
        if (control.kind == Control::Kind::text && pendingDelete_->up && revising() &&
            firstCharacterHasHangul(control.text)) {
            PendingDelete pending = std::move(*pendingDelete_);
            // Emptied before replace(), which can resolve at once and drain waiting messages back
            // into this method; they must not find the old delete.
            pendingDelete_.reset();
            if (pending.timer) pending.timer->cancel();
            replace(std::move(pending.down), std::move(*pending.up), control);
            return true;
        }
        flushPendingDelete();
    }
    // With a modifier other than caps lock down, backspace can mean a different edit, so it goes
    // through as an ordinary key.
    if (!isSoftDelete(control) || !control.down || !revising() || keys_.contains(deleteKey) || !inputQueue_ ||
        !capsLockAgrees(control) || (flags() & ~EventFlags::capsLock) != 0) {
        return false;
    }
    std::weak_ptr<int> life = life_;
    // Raw this: the timer runs on the sink's own queue and checks that the sink still lives.
    TimerHandle timer = inputQueue_->after(deleteHold, [this, life] {
        if (life.lock()) pendingDeleteFired();
    });
    pendingDelete_ = PendingDelete{control, std::move(timer), std::nullopt};
    return true;
}

// Needs a held delete. The remembered syllable and field are forgotten first because an ordinary
// delete is about to change the text. A release that has not arrived yet will pass through later
// as a normal key.
void InputSink::flushPendingDelete() {
    PendingDelete pending = std::move(*pendingDelete_);
    pendingDelete_.reset();
    if (pending.timer) pending.timer->cancel();
    lastHangul_.reset();
    selection_.reset();
    dispatchAndNotify(pending.down);
    if (pending.up) dispatchAndNotify(*pending.up);
}

void InputSink::pendingDeleteFired() {
    if (pendingDelete_) flushPendingDelete();
}

void InputSink::replace(Control down, Control up, Control text) {
    const double now = clock_();
    // Time left of a caps lock transition: one ending at 10.05 leaves 0.03 at 10.02, and one
    // already over gives 0.
    const double settling = std::max(capsTransitionEnds_ - now, 0.0);
    // Stored before any outcome is known, because resolveRevision() takes the revision from here.
    revision_ = Revision{std::move(down), std::move(up), std::move(text), lastHangul_.value_or(std::string()),
                         selection_, {}, nullptr};
    if (rejectHangulRevision_) {
        resolveRevision(HangulSelection::Result::changed);
        return;
    }
    if (!selection_) {
        resolveRevision(HangulSelection::Result::unknown);
        return;
    }
    auto started = selection_->startVerify(revision_->hangul, settling, now);
    if (const auto* result = std::get_if<HangulSelection::Result>(&started)) {
        resolveRevision(*result);
        return;
    }
    revision_->check = std::get<HangulSelection::Verification>(std::move(started));
    if (auto result = revision_->selection->look(revision_->check)) {
        resolveRevision(*result);
        return;
    }
    scheduleLook();
}

void InputSink::scheduleLook() {
    std::weak_ptr<int> life = life_;
    // Raw this: as for the held delete, the same queue and a check that the sink lives.
    revision_->timer = inputQueue_->after(HangulSelection::lookInterval, [this, life] {
        if (life.lock()) lookAgain();
    });
}

void InputSink::lookAgain() {
    if (!revision_) return;
    Revision& revision = *revision_;
    // The deadline is tested before another look, so the looks cannot go on without end.
    if (auto result = revision.selection->expire(revision.check, clock_())) {
        resolveRevision(*result);
    } else if (auto result = revision.selection->look(revision.check)) {
        resolveRevision(*result);
    } else {
        scheduleLook();
    }
}

// Decides without waiting for the timer: one deadline test, one last look, then conclude(), which
// always gives a result.
void InputSink::settleRevision() {
    // A revision that later messages already wait behind may start again while they drain.
    while (revision_) {
        Revision& revision = *revision_;
        if (!revision.selection) {
            resolveRevision(HangulSelection::Result::unknown);
            continue;
        }
        auto result = revision.selection->expire(revision.check, clock_());
        if (!result) result = revision.selection->look(revision.check);
        resolveRevision(result ? *result : revision.selection->conclude(revision.check, clock_()));
    }
}

void InputSink::resolveRevision(HangulSelection::Result result) {
    // Taken out and cleared before anything is posted. drainWaiting() runs only while revision_ is
    // empty, so leaving it set would strand the queue.
    Revision revision = std::move(*revision_);
    revision_.reset();
    if (revision.timer) revision.timer->cancel();
    switch (result) {
    case HangulSelection::Result::confirmed:
        keyboardReplacement(revision);
        break;
    case HangulSelection::Result::changed:
        rejectRevision(revision);
        break;
    case HangulSelection::Result::unknown: {
        // Typing over an unconfirmed syllable needs the same application still in front and the
        // fallback's consent. Without a selection the messages are replayed.
        const auto frontmost = Workspace::shared().frontmostApplication();
        if (frontmost && selection_ && frontmost->processIdentifier == selection_->pid() &&
            keyboardSelectionFallback_(*frontmost)) {
            keyboardReplacement(revision);
        } else {
            replayRevision(revision);
        }
        break;
    }
    }
    drainWaiting();
}

// Stops when a drained message opens a new revision, leaving the rest queued behind it. Each
// message is removed before it is processed, since process() can re-enter this loop.
void InputSink::drainWaiting() {
    while (!revision_ && !waiting_.empty()) {
        Control next = std::move(waiting_.front());
        waiting_.pop_front();
        process(next);
    }
}

// Keeps the known caret in step by the difference in UTF-16 units: 하 to 한 moves it by 0, 한 to 하나
// by 1.
void InputSink::moveCaret(const std::shared_ptr<HangulSelection>& selection, const Revision& revision) {
    if (selection && selection->caret()) {
        selection->moveCaret(utf16Length(revision.text.text) - utf16Length(revision.hangul));
    }
}

void InputSink::keyboardReplacement(const Revision& revision) {
    moveCaret(selection_, revision);
    // Shift-Left selects the syllable before the caret; the revision is typed over it.
    for (bool down : {true, false}) {
        auto event = EventSystem::current().createKeyboardEvent(source_, leftArrowKey, down);
        if (!event) continue;
        // Shift is set on the press only, so the release does not leave the modifier applied.
        event->setFlags(down ? flags() | EventFlags::shift : flags());
        event->keyboardSetUnicodeString(std::array<std::uint16_t, 1>{leftArrowCharacter});
        postInputEvent_(*event);
    }
    postUnicode(revision.text.text);
    // The next revision is checked against the end of this new text.
    lastHangul_ = finalHangul(revision.text.text);
    lastUnicodeAt_ = clock_();
    // The observer gets all three original messages, although no delete was posted.
    notify(revision.down);
    notify(revision.up);
    notify(revision.text);
}

// Posts nothing but still tells the observer. The flag makes replace() drop later revisions
// without a look while it stays set.
void InputSink::rejectRevision(const Revision& revision) {
    lastHangul_.reset();
    selection_.reset();
    rejectHangulRevision_ = true;
    notify(revision.down);
    notify(revision.up);
    notify(revision.text);
}

void InputSink::replayRevision(const Revision& revision) {
    // Saved and put back around the dispatch, so the next revision can be checked against the same
    // field whatever ordinary typing does to selection_.
    std::shared_ptr<HangulSelection> remembered = selection_;
    dispatchAndNotify(revision.down);
    dispatchAndNotify(revision.up);
    dispatchAndNotify(revision.text);
    selection_ = std::move(remembered);
    moveCaret(selection_, revision);
}

}  // namespace kavri
