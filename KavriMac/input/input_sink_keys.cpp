/*
 * Turns key and text controls into keyboard events, with particular care for Korean typing. Key
 * controls keep the set of held keys and the Caps Lock state, from which flags() derives the
 * modifier mask. Text goes out either as a Return or Tab press or as Unicode strings in small
 * chunks. Delete and text share state: a Delete decides from the preceding text how it is sent,
 * and may prepare Korean input ahead of the text that follows it. Timing comes from clock_(), so
 * the order of state changes and posts matters.
 */
#include "KavriMac/input/input_sink.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>

namespace kavri {

namespace {

constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t tabKey = 48;
constexpr std::uint16_t deleteKey = 51;
constexpr std::uint16_t capsLockKey = 57;
constexpr std::uint16_t unicodeKey = 0;
// The range 54 to 62 also covers Caps Lock at 57, but key() returns for that code before it tests
// the range.
constexpr std::uint16_t firstModifier = 54;
constexpr std::uint16_t lastModifier = 62;
constexpr std::size_t chunkUnits = 20;
constexpr double capsTransition = 0.25;
constexpr double preparedDeleteWindow = 0.02;
constexpr double selectionIdle = 0.3;
constexpr std::uint16_t deleteCharacter = 0x7F;
// A key press whose control text equals this marker is an autorepeat.
constexpr std::string_view repeatMarker = "repeat";

struct ModifierRow {
    std::array<std::uint16_t, 2> keys;
    std::uint64_t flag;
};
// Either key of a pair sets the flag, so it clears once both are up.
constexpr std::array<ModifierRow, 4> modifierRows{{
    {{55, 54}, EventFlags::command},
    {{56, 60}, EventFlags::shift},
    {{58, 61}, EventFlags::option},
    {{59, 62}, EventFlags::control},
}};

// The ranges cover conjoining, compatibility and halfwidth jamo as well as whole syllables, so a
// half-composed character counts too.
bool isHangul(UChar32 scalar) {
    return (scalar >= 0x1100 && scalar <= 0x11FF) || (scalar >= 0x3130 && scalar <= 0x318F) ||
           (scalar >= 0xA960 && scalar <= 0xA97F) || (scalar >= 0xAC00 && scalar <= 0xD7FF) ||
           (scalar >= 0xFFA0 && scalar <= 0xFFDC);
}

bool hasHangul(const std::u16string& units) {
    for (std::size_t i = 0; i < units.size();) {
        UChar32 scalar;
        // Advances i by one or two units, so a surrogate pair is tested as one scalar.
        U16_NEXT(units.data(), i, units.size(), scalar);
        if (isHangul(scalar)) return true;
    }
    return false;
}

}  // namespace

// With both Command keys held, the result has command, leftCommand and rightCommand; after 55 is
// released, command and rightCommand remain. Option and Control have no left or right flag here.
std::uint64_t InputSink::flags() const {
    std::uint64_t result = 0;
    for (const auto& row : modifierRows) {
        if (keys_.contains(row.keys[0]) || keys_.contains(row.keys[1])) result |= row.flag;
    }
    if (keys_.contains(55)) result |= EventFlags::leftCommand;
    if (keys_.contains(54)) result |= EventFlags::rightCommand;
    if (keys_.contains(56)) result |= EventFlags::leftShift;
    if (keys_.contains(60)) result |= EventFlags::rightShift;
    if (capsLock_) result |= EventFlags::capsLock;
    return result;
}

// Matches the whole text only: "\n" becomes a Return press, while "a\n" has no key and goes out as
// Unicode.
std::optional<std::uint16_t> InputSink::typedKey(std::string_view text) {
    if (text == "\n" || text == "\r" || text == "\r\n") return returnKey;
    if (text == "\t") return tabKey;
    return std::nullopt;
}

std::vector<std::vector<std::uint16_t>> InputSink::unicodeChunks(std::string_view text) {
    const std::u16string units = utf16Text(text);
    std::vector<std::vector<std::uint16_t>> chunks;
    std::vector<std::uint16_t> current;
    for (std::size_t i = 0; i < units.size();) {
        const std::size_t start = i;
        UChar32 scalar;
        U16_NEXT(units.data(), i, units.size(), scalar);
        (void)scalar;
        // The chunk is closed before a scalar that would overflow it, so a surrogate pair is never
        // split. With 19 units collected, a pair would make 21, so the chunk ends at 19 and the
        // pair opens the next.
        if (current.size() + (i - start) > chunkUnits) chunks.push_back(std::exchange(current, {}));
        current.insert(current.end(), units.begin() + static_cast<std::ptrdiff_t>(start),
                       units.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

bool InputSink::containsHangul(std::string_view text) { return hasHangul(utf16Text(text)); }

namespace {

// The first or the last character (grapheme cluster) of the text; empty for an empty text.
icu::UnicodeString edgeCharacter(std::string_view text, bool last) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (unicode.isEmpty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return {};
    // The iterator works on this string without owning it, so `unicode` must outlive its use.
    characters->setText(unicode);
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (last) {
        // last() moves to the end of the text, and previous() then steps back to where the final
        // cluster begins.
        end = characters->last();
        start = characters->previous();
    } else {
        start = characters->first();
        end = characters->next();
    }
    if (start == icu::BreakIterator::DONE || end == icu::BreakIterator::DONE) return {};
    return icu::UnicodeString(unicode, start, end - start);
}

bool hasHangul(const icu::UnicodeString& text) {
    return hasHangul(std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length())));
}

}  // namespace

// One Hangul scalar anywhere in the final cluster is enough. Text ending in U+AC00 yields that
// character; U+AC00 followed by "b" yields none.
std::optional<std::string> InputSink::finalHangul(std::string_view text) {
    const icu::UnicodeString last = edgeCharacter(text, true);
    if (last.isEmpty() || !hasHangul(last)) return std::nullopt;
    std::string utf8;
    last.toUTF8String(utf8);
    return utf8;
}

bool InputSink::firstCharacterHasHangul(std::string_view text) {
    const icu::UnicodeString first = edgeCharacter(text, false);
    return !first.isEmpty() && hasHangul(first);
}

void InputSink::clearHangulSelection() {
    // Minus infinity makes the idle time in text() infinite, so the next Unicode text cannot
    // continue an old selection.
    lastUnicodeAt_ = -std::numeric_limits<double>::infinity();
    selection_.reset();
    lastHangul_.reset();
    rejectHangulRevision_ = false;
}

void InputSink::postCapsLock() {
    auto event = EventSystem::current().createKeyboardEvent(source_, capsLockKey, capsLock_);
    if (!event) return;
    event->setType(EventType::flagsChanged);
    post(*event, true);
}

// The new state is stored before the event is created, because postCapsLock() reads capsLock_.
void InputSink::syncCapsLock(bool capsLock) {
    capsLock_ = capsLock;
    capsTransitionEnds_ = clock_() + capsTransition;
    postCapsLock();
}

// Returns false only for a repeat of a key that is not held. A refused event still returns true,
// with the held keys already updated.
bool InputSink::key(const Control& control) {
    const std::uint16_t code = control.code;
    if (code == capsLockKey) {
        // Only the press acts: it takes the state the control carries, or else toggles. Caps Lock
        // never enters keys_, so it is not released as a held key.
        if (control.down) syncCapsLock(control.capsLock.value_or(!capsLock_));
        return true;
    }
    // A differing Caps Lock state is settled before this key's own event is posted.
    if (control.capsLock && *control.capsLock != capsLock_) syncCapsLock(*control.capsLock);

    if (!control.down) {
        keys_.erase(code);
        auto event = EventSystem::current().createKeyboardEvent(source_, code, false);
        // Read before it is cleared, so the release carries the same character as the press. The
        // clearing comes before the null check, so a refused event cannot leave it set for a later
        // Delete.
        const bool direct = code == deleteKey && directBackspace_;
        if (code == deleteKey) directBackspace_ = false;
        if (!event) return true;
        if (direct) event->keyboardSetUnicodeString(std::array<std::uint16_t, 1>{deleteCharacter});
        post(*event, true);
        return true;
    }

    const bool autorepeat = control.text == repeatMarker;
    // A repeat that arrives after the release would otherwise put the key back into keys_ with no
    // release to follow.
    if (autorepeat && !keys_.contains(code)) return false;
    keys_.insert(code);
    // Repeats of Delete skip the decision and keep the mode of the first press. Modifiers do not
    // end the text state, so Shift may be pressed between two pieces of text.
    if (code == deleteKey && !autorepeat) {
        softwareBackspace(control);
    } else if (code != deleteKey && (code < firstModifier || code > lastModifier)) {
        endTextState();
    }
    auto event = EventSystem::current().createKeyboardEvent(source_, code, true);
    if (!event) return true;
    if (autorepeat) event->setIntegerValueField(EventField::keyboardEventAutorepeat, 1);
    if (code == deleteKey && directBackspace_) {
        event->keyboardSetUnicodeString(std::array<std::uint16_t, 1>{deleteCharacter});
    }
    post(*event, true);
    return true;
}

void InputSink::softwareBackspace(const Control& control) {
    // Caps Lock is masked out because it may be on without any modifier being held.
    if ((flags() & ~EventFlags::capsLock) != 0) {
        directBackspace_ = false;
        if (control.text != Control::softwareBackspace) softwareTextActive_ = false;
    } else if (control.text == Control::softwareBackspace) {
        directBackspace_ = true;
    } else if (!control.text.empty()) {
        directBackspace_ = false;
        softwareTextActive_ = false;
    } else {
        // A Delete without a marker is sent as a character only if text() ran last and nothing has
        // ended that state since.
        directBackspace_ = softwareTextActive_;
    }
    preparedHangulDeleteAt_.reset();
    clearHangulSelection();
    // Prepares at the Delete, so that text replacing the deleted character right afterwards need
    // not prepare again.
    if (directBackspace_ && typingHangul_) {
        prepareHangulInput_();
        preparedHangulDeleteAt_ = clock_();
    }
}

void InputSink::text(const Control& control) {
    const std::string& typed = control.text;
    // After a Delete prepared at 10.00, text at 10.015 skips the preparation and text at 10.03
    // repeats it. The mark is cleared next, so it serves one text only.
    const bool preparedRecently = preparedHangulDeleteAt_ && clock_() - *preparedHangulDeleteAt_ <= preparedDeleteWindow;
    preparedHangulDeleteAt_.reset();
    softwareTextActive_ = true;
    typingHangul_ = containsHangul(typed);

    if (auto key = typedKey(typed)) {
        clearHangulSelection();
        // Press and release are posted together and keys_ is untouched, so nothing stays held.
        for (bool down : {true, false}) {
            if (auto event = EventSystem::current().createKeyboardEvent(source_, *key, down)) post(*event, true);
        }
        return;
    }
    if (typingHangul_ && !preparedRecently) prepareHangulInput_();

    if (inputQueue_) {
        const double now = clock_();
        // A pause longer than 0.3 or a rejected revision drops the handle.
        if (rejectHangulRevision_ || now - lastUnicodeAt_ > selectionIdle) selection_.reset();
        lastHangul_ = finalHangul(typed);
        const bool wasRejecting = std::exchange(rejectHangulRevision_, false);
        // Must run before postUnicode(), since a new handle is to read the caret as it was before
        // the text.
        if (!selection_ && (lastHangul_ || wasRejecting)) selection_ = HangulSelection::make();
        // A new handle read the caret before this text; it lands after it.
        if (selection_ && selection_->caret()) {
            // The caret counts UTF-16 units, so a character outside the basic plane moves it by
            // two.
            selection_->moveCaret(static_cast<std::int64_t>(utf16Text(typed).size()));
        }
        lastUnicodeAt_ = now;
    }
    postUnicode(typed);
}

void InputSink::postUnicode(std::string_view text) {
    for (const auto& chunk : unicodeChunks(text)) {
        for (bool down : {true, false}) {
            auto event = EventSystem::current().createKeyboardEvent(source_, unicodeKey, down);
            // A refused event skips just that press or release; the remaining chunks still go out.
            if (!event) continue;
            event->keyboardSetUnicodeString(chunk);
            postInputEvent_(*event);
        }
    }
}

}  // namespace kavri
