/*
 * Checks through macOS Accessibility that typed text really stands before the caret of the
 * frontmost application's focused field. startVerify opens a check with a deadline, look examines
 * the field once and may be repeated, and expire closes the check when time is up. A confirmed
 * check stores the field and caret, which later checks are held against. finishComposition is
 * separate and works on marked text without using that state.
 */
#include "KavriMac/input/hangul_selection.hpp"

#include <unicode/unistr.h>

#include <algorithm>

#include "platform/workspace/workspace.hpp"

namespace kavri {

namespace {

// Seconds. A field not yet known gets longer, as the application may still be building its
// Accessibility tree.
constexpr double knownFieldPatience = 0.048;
constexpr double discoveryPatience = 0.1;
constexpr double retryPause = 0.1;
// Limits how long each Accessibility request can block on an application that does not answer.
constexpr float finisherTimeout = 0.05f;

}  // namespace

// Accessibility ranges count UTF-16 units, so text must be in that form before its length can be
// compared with a caret position. ICU replaces malformed UTF-8 rather than failing.
std::u16string utf16Text(std::string_view text) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

// Returns null without a frontmost application or when it is the terminal. An unreadable focus or
// caret is no failure: the object starts without a field and the first confirmed check supplies
// it.
std::shared_ptr<HangulSelection> HangulSelection::make() {
    const auto frontmost = Workspace::shared().frontmostApplication();
    if (!frontmost || frontmost->bundleIdentifier == terminalBundleIdentifier) return nullptr;
    auto& ax = AccessibilitySystem::current();
    AXElement app = ax.createApplication(frontmost->processIdentifier);
    ax.setMessagingTimeout(app, messagingTimeout);
    std::shared_ptr<HangulSelection> selection(new HangulSelection(frontmost->processIdentifier, app));
    const AXRead focused = ax.copyAttributeValue(app, "AXFocusedUIElement");
    if (const AXElement* element = focused.element()) {
        const AXRead range = ax.copyAttributeValue(*element, "AXSelectedTextRange");
        if (range.range() && range.range()->location >= 0) {
            selection->field_ = *element;
            selection->caret_ = range.range()->location;
        }
    }
    return selection;
}

bool HangulSelection::stillFrontmost() const {
    const auto frontmost = Workspace::shared().frontmostApplication();
    return frontmost && frontmost->processIdentifier == pid_;
}

std::variant<HangulSelection::Result, HangulSelection::Verification> HangulSelection::startVerify(
    std::string_view expected, double settling, double now) {
    if (now < retryAfter_) return Result::unknown;
    double patience = knownFieldPatience;
    if (!field_) {
        patience = discoveryPatience;
        if (!attemptedDiscovery_) {
            // Set before the reads, so the wake-up is tried once per object even when it fails.
            attemptedDiscovery_ = true;
            // Reading these wakes the application's Accessibility tree; the values are unused.
            auto& ax = AccessibilitySystem::current();
            const AXRead window = ax.copyAttributeValue(app_, "AXFocusedWindow");
            if (const AXElement* element = window.element()) ax.copyAttributeValue(*element, "AXChildren");
        }
    }
    // The deadline is the longer of settling and patience: for a known field, settling of 0.02 s
    // gives 0.048 s and 0.2 s gives 0.2 s.
    return Verification{utf16Text(expected), settling, now + std::max(settling, patience), false};
}

// An empty result means nothing is decided yet and the caller may look again before the deadline.
std::optional<HangulSelection::Result> HangulSelection::look(Verification& check) {
    if (!stillFrontmost()) return Result::changed;
    auto& ax = AccessibilitySystem::current();
    const AXRead focused = ax.copyAttributeValue(app_, "AXFocusedUIElement");
    const AXElement* element = focused.element();
    if (!element) return std::nullopt;
    if (field_ && !(*element == *field_)) return Result::changed;

    const AXSettable settable = ax.isAttributeSettable(*element, "AXSelectedTextRange");
    const AXRead range = settable.error == AXErrorCode::success && settable.settable
                             ? ax.copyAttributeValue(*element, "AXSelectedTextRange")
                             : AXRead{};
    const AXRead value = range.range() ? ax.copyAttributeValue(*element, "AXValue") : AXRead{};
    if (!range.range() || !value.string()) {
        // A known field with no settling time has nothing to wait for, so an unreadable range or
        // value ends the check at once.
        if (field_ && check.settling == 0) return Result::unknown;
        return std::nullopt;
    }
    const AXRange selected = *range.range();
    const std::u16string text = utf16Text(*value.string());
    const std::int64_t n = static_cast<std::int64_t>(check.expected.size());
    // The expected text must end at the stored caret, or at the reported one when none is stored.
    // For "한글", n is 2, so with p at 5 the units 3 and 4 are compared. The bounds come first
    // because compare throws when its start is past the end.
    const std::int64_t p = caret_ ? *caret_ : selected.location;
    if (p >= n && p <= static_cast<std::int64_t>(text.size()) &&
        text.compare(static_cast<std::size_t>(p - n), static_cast<std::size_t>(n), check.expected) == 0) {
        if (selected.length == 0 && selected.location == p) {
            // The reads above take time, and the user may have switched applications meanwhile; a
            // field must not be stored then.
            if (!stillFrontmost()) return Result::changed;
            field_ = *element;
            caret_ = selected.location;
            return Result::confirmed;
        }
        // The text arrived but the caret is elsewhere or a selection is open. If this is still so
        // at the deadline, the check ends as changed instead of unknown.
        check.matchSeen = true;
    }
    return std::nullopt;
}

std::optional<HangulSelection::Result> HangulSelection::expire(const Verification& check, double now) {
    if (now < check.deadline) return std::nullopt;
    return conclude(check, now);
}

HangulSelection::Result HangulSelection::conclude(const Verification& check, double now) {
    if (check.matchSeen) return Result::changed;
    // Only an unknown result starts the pause, during which startVerify answers unknown without
    // asking the application.
    retryAfter_ = now + retryPause;
    return Result::unknown;
}

void HangulSelection::finishComposition(std::int32_t pid) {
    auto& ax = AccessibilitySystem::current();
    AXElement app = ax.createApplication(pid);
    ax.setMessagingTimeout(app, finisherTimeout);
    const AXRead focused = ax.copyAttributeValue(app, "AXFocusedUIElement");
    if (const AXElement* element = focused.element()) finishComposition(*element);
}

// Acts only when an empty selection sits exactly at the end of marked text, for example marked
// text at 4 of length 1 with the caret at 5. The caret then goes to 4 and back to 5, so it ends
// where it was.
void HangulSelection::finishComposition(const AXElement& element) {
    auto& ax = AccessibilitySystem::current();
    const AXRead marked = ax.copyAttributeValue(element, "AXTextInputMarkedRange");
    if (!marked.range() || marked.range()->length <= 0) return;
    const AXRead selected = ax.copyAttributeValue(element, "AXSelectedTextRange");
    if (!selected.range() || selected.range()->length != 0) return;
    const std::int64_t m = marked.range()->location;
    const std::int64_t s = selected.range()->location;
    if (m < 0 || m >= s || s - m != marked.range()->length) return;
    // The way back is tried only if the first move succeeded; otherwise the caret should not have
    // moved.
    if (ax.setAttributeValue(element, "AXSelectedTextRange", AXRange{m, 0}) == AXErrorCode::success) {
        ax.setAttributeValue(element, "AXSelectedTextRange", AXRange{s, 0});
    }
}

}  // namespace kavri
