/*
 * Builds, names and checks control messages. All kinds share one set of fields, such as x, y,
 * code, down and text, whose meaning depends on the kind; the factory functions show which value
 * goes where. They do not check what they store: validate() does that, first with bounds common to
 * all kinds and then with validateKind(), throwing a KavriError at the first breach. A change to
 * how a factory packs its fields therefore needs the matching case in validateKind() changed too.
 */
#include "KavriMac/wire/control.hpp"

#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/clipboard.hpp"
#include "core/kavri_error.hpp"

#include <array>
#include <cmath>

namespace kavri {
namespace {

// The order must match the enumerators of Control::Kind: toString() indexes this table by kind and
// kindFromString() casts the index back. A name out of place would turn one kind into another.
constexpr std::array<std::string_view, 22> kindNames{
    "hello", "ready",     "move",  "button",    "scroll",     "key",     "text",         "releaseAll",
    "ping",  "pong",      "failure", "cursor",  "gesture",    "clipboard", "brightness", "history",
    "pen",   "display",   "systemAction", "microphone", "companion", "enroll",
};

constexpr double valueLimit = 8192;
constexpr std::size_t textLimit = 4096;

// Comparisons are written so that NaN fails each of them.
bool within(double value, double low, double high) { return value >= low && value <= high; }
// An absent value counts as out of range, so callers with an optional field test for its presence
// first.
bool within(const std::optional<double>& value, double low, double high) { return value && within(*value, low, high); }
// The finite test is needed because infinity equals its own floor.
bool isWhole(double value) { return std::isfinite(value) && std::floor(value) == value; }
bool oneOf(double value, std::initializer_list<double> allowed) {
    for (auto candidate : allowed) {
        if (value == candidate) return true;
    }
    return false;
}

// Relies on the enumerators running from 0 to `last` without gaps. Each caller names its last
// enumerator, so a step added after it is refused until that caller is changed.
template <typename Step>
std::optional<Step> stepFromRaw(std::uint16_t raw, Step last) {
    if (raw > static_cast<std::uint16_t>(last)) return std::nullopt;
    return static_cast<Step>(raw);
}

// Does not return, so the checks after a call may assume that the tested condition held.
[[noreturn]] void fail(const char* message) { throw KavriError::invalid(message); }

void validateCursor(const Control& control) {
    // The order matters: width and height are proved present before they are dereferenced. The
    // position must lie inside the image, so with a width of 32, x may be 0 but not 32. The area
    // sizes may be missing, but if present cannot exceed the image.
    const bool valid = within(control.cursorWidth, 1, valueLimit) && within(control.cursorHeight, 1, valueLimit) &&
                       control.x >= 0 && control.x < *control.cursorWidth && control.y >= 0 &&
                       control.y < *control.cursorHeight && control.inputSequence &&
                       (!control.cursorAreaWidth || within(control.cursorAreaWidth, 1, *control.cursorWidth)) &&
                       (!control.cursorAreaHeight || within(control.cursorAreaHeight, 1, *control.cursorHeight));
    if (!valid) fail("Invalid cursor sample");
}

void validateDisplay(const Control& control) {
    if (control.code == Control::resizeCode) {
        // Uses the same parser that yields the requested size, so a resize that passes here also
        // gives a size when it is read.
        if (!Control::requestedResize(control) || !control.text.empty()) fail("Invalid resize request");
        return;
    }
    // In a recovery reply, x and y are counts of windows moved and skipped, hence whole and not
    // negative.
    if (!isWhole(control.x) || !isWhole(control.y) || control.x < 0 || control.y < 0 ||
        (control.code != Control::bringWindowsCode && control.code != Control::windowRecoveryReplyCode)) {
        fail("Invalid display action");
    }
    if (control.code == Control::bringWindowsCode) {
        // The request carries no counts or text; only the reply does.
        if (control.x != 0 || control.y != 0 || !control.text.empty()) fail("Invalid window recovery request");
    } else if (!hostWindowRecoveryStatusFromString(control.text)) {
        fail("Invalid window recovery status");
    }
}

// A message that carries nothing beyond its step.
bool isBareStep(const Control& control, std::uint16_t lastCode) {
    return control.code <= lastCode && control.x == 0 && control.y == 0 && !control.down && control.text.empty();
}

void validateKind(const Control& control) {
    using Kind = Control::Kind;
    // There is no default case, so a kind added without one would pass with only the shared bounds
    // checked.
    switch (control.kind) {
        case Kind::hello:
            // Control::hello() writes this fixed size, so another one is refused.
            if (control.x != 1920 || control.y != 1080) fail("Unsupported resolution");
            return;
        case Kind::ready:
        case Kind::move:
        case Kind::text:
        case Kind::releaseAll:
        case Kind::ping:
        case Kind::pong:
        case Kind::failure: return;
        case Kind::button:
            if (control.code > 1) fail("Invalid mouse button");
            return;
        case Kind::scroll: {
            const auto code = control.code;
            // `down` marks momentum here and selects the set of phases: 3 is valid only with
            // momentum, while 0, 4 and 8 are valid only without it.
            const bool valid = control.down ? (code >= 1 && code <= 3)
                                            : (code == 0 || code == 1 || code == 2 || code == 4 || code == 8);
            if (!valid) fail("Invalid scroll phase");
            return;
        }
        case Kind::key:
            if (control.code >= 128) fail("Invalid virtual key");
            return;
        case Kind::cursor: validateCursor(control); return;
        case Kind::gesture:
            // The phase travels in y, as Control::gesture() packs it, so it is compared as a
            // double; the code tells which gesture it is.
            if (control.code > 2 || !oneOf(control.y, {0, 1, 2, 4, 8})) fail("Invalid gesture");
            return;
        case Kind::clipboard:
            if (!Control::clipboardStepFromRaw(control.code)) fail("Invalid clipboard step");
            // The size is optional. Zero and exactly maximumBytes are both accepted.
            if (control.byteCount && (*control.byteCount < 0 || *control.byteCount > Clipboard::maximumBytes))
                fail("Clipboard item too large");
            return;
        case Kind::brightness:
            // x is the level as a fraction, and the code is the method, from 0 to 3.
            if (!within(control.x, 0, 1) || control.code >= 4) fail("Invalid brightness");
            return;
        case Kind::history:
            // The item id travels in inputSequence, so both steps need it; the epoch may be
            // missing.
            if (control.code > 1 || !control.inputSequence) fail("Invalid clipboard history");
            return;
        case Kind::pen:
            // Positions are fractions from 0 to 1, not pixels. Code 0 is refused, and pressure is
            // checked only when present.
            if (!within(control.x, 0, 1) || !within(control.y, 0, 1) || control.code < 1 || control.code > 3 ||
                (control.pressure && !within(*control.pressure, 0, 1))) {
                fail("Invalid pen sample");
            }
            return;
        case Kind::display: validateDisplay(control); return;
        case Kind::systemAction:
            // Accepts codes 0 and 1. systemActionFromRaw() has its own bound, so a new action must
            // be allowed in both places.
            if (!isBareStep(control, 1)) fail("Invalid system action");
            return;
        case Kind::microphone:
            if (!isBareStep(control, 2)) fail("Invalid microphone request");
            return;
        case Kind::companion: {
            // Code 0 says that no companion is present and takes no text. Code 1 may name the
            // device kind or leave it out, but an unknown name is refused.
            const bool valid = (control.code == 0 && control.text.empty()) ||
                               (control.code == 1 && (control.text.empty() || deviceKindFromString(control.text)));
            if (!valid) fail("Invalid companion notice");
            return;
        }
        case Kind::enroll:
            // Text may accompany codes 0 and 1, but not 2.
            if (control.x != 0 || control.y != 0 || control.code > 2 || control.down ||
                (control.code == 2 && !control.text.empty())) {
                fail("Invalid enrollment control");
            }
            return;
    }
}

}  // namespace

// at() throws std::out_of_range for a kind beyond the table rather than reading past it.
std::string_view toString(Control::Kind kind) { return kindNames.at(static_cast<std::size_t>(kind)); }

std::optional<Control::Kind> Control::kindFromString(std::string_view text) {
    for (std::size_t index = 0; index < kindNames.size(); ++index) {
        if (kindNames[index] == text) return static_cast<Kind>(index);
    }
    return std::nullopt;
}

std::optional<Control::Gesture> Control::gestureFromRaw(std::uint16_t raw) {
    return stepFromRaw(raw, Gesture::smartMagnify);
}
std::optional<Control::SystemAction> Control::systemActionFromRaw(std::uint16_t raw) {
    return stepFromRaw(raw, SystemAction::notificationCenter);
}
std::optional<Control::MicrophoneStep> Control::microphoneStepFromRaw(std::uint16_t raw) {
    return stepFromRaw(raw, MicrophoneStep::unavailable);
}
std::optional<Control::ClipboardStep> Control::clipboardStepFromRaw(std::uint16_t raw) {
    return stepFromRaw(raw, ClipboardStep::pushCancel);
}
std::optional<Control::HistoryStep> Control::historyStepFromRaw(std::uint16_t raw) {
    return stepFromRaw(raw, HistoryStep::select);
}

Control::Control(Kind kind, double x, double y, std::uint16_t code, bool down, std::string text)
    : kind(kind), x(x), y(y), code(code), down(down), text(std::move(text)) {}

void Control::validate() const {
    // Runs before the checks by kind, and refuses NaN and infinity for every message, including
    // kinds with no rule of their own.
    if (!within(x, -valueLimit, valueLimit) || !within(y, -valueLimit, valueLimit)) fail("Invalid control values");
    // Counts bytes, not characters, so text outside ASCII reaches the limit sooner.
    if (text.size() > textLimit) fail("Invalid control values");
    if (pointerHeight && !within(*pointerHeight, 1, 512)) fail("Invalid pointer size");
    if (framesPerSecond && *framesPerSecond != 60 && *framesPerSecond != 120) fail("Unsupported frame rate");
    validateKind(*this);
}

// Numbers the kinds that carry user input and gives none for the rest. The numbers are written
// out, so reordering Control::Kind does not change them.
std::optional<std::int64_t> Control::inputTraceCategory() const {
    switch (kind) {
        case Kind::move: return 1;
        case Kind::button: return 2;
        case Kind::scroll: return 3;
        case Kind::key: return 4;
        case Kind::text: return 5;
        case Kind::releaseAll: return 6;
        case Kind::pen: return 7;
        case Kind::gesture: return 8;
        case Kind::systemAction: return 9;
        default: return std::nullopt;
    }
}

// The feature list goes in `features`, because `text` is taken by the cursor token; ready() puts
// its list in `text`.
Control Control::hello(std::int64_t framesPerSecond, std::string features, bool drawsPointer) {
    Control message(Kind::hello, 1920, 1080, 0, false, drawsPointer ? std::string(Capability::localCursor) : "");
    message.framesPerSecond = framesPerSecond;
    message.features = std::move(features);
    return message;
}

// With the size in x and y and the list in `text`, validate() holds a ready message to 8192 per
// side and 4096 bytes of features.
Control Control::ready(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond,
                       std::optional<std::uint64_t> historyEpoch, std::string features) {
    Control message(Kind::ready, static_cast<double>(width), static_cast<double>(height), 0, false,
                    std::move(features));
    message.framesPerSecond = framesPerSecond;
    message.epoch = historyEpoch;
    return message;
}

// Sets the position only. The caller must add the image size and inputSequence before validate()
// will accept it.
Control Control::cursor(double x, double y) { return Control(Kind::cursor, x, y); }

Control Control::move(double x, double y) { return Control(Kind::move, x, y); }

Control Control::button(std::uint16_t code, bool down) { return Control(Kind::button, 0, 0, code, down); }

Control Control::scroll(double x, double y, std::uint16_t phase, bool momentum) {
    return Control(Kind::scroll, x, y, phase, momentum);
}

Control Control::gesture(Gesture which, double amount, std::uint16_t phase) {
    return Control(Kind::gesture, amount, phase, static_cast<std::uint16_t>(which));
}

Control Control::key(std::uint16_t code, bool down) { return Control(Kind::key, 0, 0, code, down); }

Control Control::typed(std::string text) { return Control(Kind::text, 0, 0, 0, false, std::move(text)); }

Control Control::systemAction(SystemAction action) {
    return Control(Kind::systemAction, 0, 0, static_cast<std::uint16_t>(action));
}

Control Control::bringWindows() { return Control(Kind::display, 0, 0, bringWindowsCode); }

// The status must be one that hostWindowRecoveryStatusFromString() knows, or validate() refuses
// the reply.
Control Control::windowRecoveryReply(std::int64_t moved, std::int64_t skipped, std::string status) {
    return Control(Kind::display, static_cast<double>(moved), static_cast<double>(skipped), windowRecoveryReplyCode,
                   false, std::move(status));
}

Control Control::brightnessReply(double level, std::uint16_t method) { return Control(Kind::brightness, level, 0, method); }

Control Control::resize(std::int64_t width, std::int64_t height) {
    return Control(Kind::display, static_cast<double>(width), static_cast<double>(height), resizeCode);
}

Control Control::failure(std::uint16_t code, std::string text) {
    return Control(Kind::failure, 0, 0, code, false, std::move(text));
}

Control Control::microphone(MicrophoneStep step) {
    return Control(Kind::microphone, 0, 0, static_cast<std::uint16_t>(step));
}

Control Control::clipboardStep(ClipboardStep step) {
    return Control(Kind::clipboard, 0, 0, static_cast<std::uint16_t>(step));
}

Control Control::enroll(std::uint16_t code, std::string text) {
    return Control(Kind::enroll, 0, 0, code, false, std::move(text));
}

// x is 1 for a replayed item, `down` says whether the preview was cut, and `text` holds the
// preview.
Control Control::historyItem(std::uint64_t id, std::optional<std::uint64_t> epoch, bool replay, bool cut,
                             std::string preview) {
    Control message(Kind::history, replay ? 1 : 0, 0, static_cast<std::uint16_t>(HistoryStep::item), cut,
                    std::move(preview));
    message.inputSequence = id;
    message.epoch = epoch;
    return message;
}

Control Control::historySelect(std::uint64_t id, std::optional<std::uint64_t> epoch) {
    Control message(Kind::history, 0, 0, static_cast<std::uint16_t>(HistoryStep::select));
    message.inputSequence = id;
    message.epoch = epoch;
    return message;
}

Control Control::companion(std::optional<DeviceKind> kind, bool present) {
    // An absent companion drops `kind`, since validate() refuses text with code 0.
    if (!present) return Control(Kind::companion);
    return Control(Kind::companion, 0, 0, 1, false, kind ? std::string(toString(*kind)) : std::string());
}

// Gives the size asked for, or none if the message is not a resize or its numbers are unusable.
// Zero passes the bounds here and is left to requestedNativeVideoSize(), which has the last word
// on the size.
std::optional<Control::VideoSize> Control::requestedResize(const Control& control) {
    if (control.kind != Kind::display || control.code != resizeCode) return std::nullopt;
    if (!isWhole(control.x) || !isWhole(control.y) || !within(control.x, 0, valueLimit) ||
        !within(control.y, 0, valueLimit)) {
        return std::nullopt;
    }
    // The request is read as the native-size token would be, so both follow one rule. The
    // numbers are whole and bounded here, so the integer conversion is exact.
    auto token = std::string(Capability::nativeResolution) + "=" + std::to_string(static_cast<std::int64_t>(control.x)) +
                 "x" + std::to_string(static_cast<std::int64_t>(control.y));
    // A request for 1920 by 1080 is read as "resolution-v3=1920x1080".
    return requestedNativeVideoSize(token);
}

}  // namespace kavri
