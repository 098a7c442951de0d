/*
 * Sends gesture and pen input and ends whatever is still held. The gesture, pen, key and scroll
 * state recorded as input arrives is what isHolding() reports and what releaseAll() turns into
 * closing events. releaseAll() settles waiting input first, then ends gestures and scrolling, and
 * lets go of keys and buttons last.
 */
#include "KavriMac/input/input_sink.hpp"

#include <cmath>

#include "KavriMac/media/stream_picture.hpp"

namespace kavri {

namespace {

constexpr std::int64_t magnifyType = 8;
constexpr std::int64_t rotateType = 5;
constexpr std::int64_t smartMagnifyType = 22;
constexpr std::int64_t endedPhase = 8;
constexpr std::int64_t tabletPointSubtype = 1;

// A source-less gesture event of `gesture` at `location`; none when the system refuses it.
std::optional<Event> gestureEvent(Control::Gesture gesture, double amount, std::optional<std::int64_t> phase,
                                  Point location) {
    auto event = EventSystem::current().createEvent(nullptr);
    if (!event) return std::nullopt;
    event->setType(EventType::gesture);
    switch (gesture) {
    case Control::Gesture::magnify:
        event->setIntegerValueField(EventField::gestureType, magnifyType);
        event->setDoubleValueField(EventField::gestureMagnification, amount);
        break;
    case Control::Gesture::rotate:
        event->setIntegerValueField(EventField::gestureType, rotateType);
        event->setDoubleValueField(EventField::gestureRotation, amount);
        break;
    case Control::Gesture::smartMagnify:
        event->setIntegerValueField(EventField::gestureType, smartMagnifyType);
        break;
    }
    // Smart magnify carries no phase, so the one its caller passes is ignored.
    if (gesture != Control::Gesture::smartMagnify && phase) {
        event->setIntegerValueField(EventField::gesturePhase, *phase);
    }
    event->setLocation(location);
    return event;
}

}  // namespace

// A pending revision counts as held, because releaseAll() must settle it.
bool InputSink::isHolding() const {
    return !buttons_.empty() || !keys_.empty() || !activeGestures_.empty() || scrollActive_ || momentumActive_ ||
           revision_.has_value();
}

void InputSink::applyGesture(const Control& control, Point location) {
    const auto gesture = Control::gestureFromRaw(control.code);
    if (!gesture) return;
    const auto phase = static_cast<std::int64_t>(std::trunc(control.y));
    if (*gesture != Control::Gesture::smartMagnify) {
        // Phase 2 also inserts, so a gesture whose phase 1 never arrived is still ended by
        // releaseAll(). The set changes before the event is created, so a refused event does not
        // leave it stale.
        if (phase == 1 || phase == 2) activeGestures_.insert(*gesture);
        if (phase == 4 || phase == 8) activeGestures_.erase(*gesture);
    }
    auto event = gestureEvent(*gesture, control.x, phase, location);
    if (!event) return;
    event->setFlags(flags());
    postGestureEvent_(*event);
}

void InputSink::pen(const Control& control) {
    lastClick_.reset();
    // Buttons already down are marked as dragged, then button 0 loses its click and drag record
    // because the pen takes it over.
    draggedButtons_.insert(buttons_.begin(), buttons_.end());
    clicks_.erase(0);
    draggedButtons_.erase(0);

    // Pen input follows the captured display and ignores confinement.
    const Point point = StreamPicture::point(control.x, control.y, bounds(display_), pictureSize_);
    // Code 1 presses and code 3 lifts; any other code is sent as a drag, even when button 0 is not
    // down.
    std::uint32_t type = EventType::leftMouseDragged;
    if (control.code == 3) {
        buttons_.erase(0);
        type = EventType::leftMouseUp;
    } else if (control.code == 1) {
        buttons_.insert(0);
        type = EventType::leftMouseDown;
    }
    // Position and time are stored even if the event is then refused.
    virtualPosition_ = point;
    lastMove_ = clock_();

    auto event = EventSystem::current().createMouseEvent(source_, type, point, MouseButton::left);
    if (!event) return;
    event->setIntegerValueField(EventField::mouseEventSubtype, tabletPointSubtype);
    // Lifting always reports zero pressure, whatever the control says. Otherwise a missing
    // pressure counts as full, 1.0.
    const double pressure = control.code == 3 ? 0.0 : control.pressure.value_or(1.0);
    event->setDoubleValueField(EventField::mouseEventPressure, pressure);
    event->setDoubleValueField(EventField::tabletEventPointPressure, pressure);
    postInputEvent_(*event);
}

void InputSink::releaseAll() {
    // Input that waits behind a Korean revision goes first, so its order stays.
    settleRevision();

    if (pendingDelete_) {
        // The timer is cancelled before the record that holds it is dropped.
        if (pendingDelete_->timer) pendingDelete_->timer->cancel();
        pendingDelete_.reset();
    }
    lastUnicodeAt_ = -std::numeric_limits<double>::infinity();
    selection_.reset();
    lastHangul_.reset();
    rejectHangulRevision_ = false;
    softwareTextActive_ = false;
    directBackspace_ = false;
    typingHangul_ = false;
    preparedHangulDeleteAt_.reset();

    // Keys are still in keys_ here, so the closing gesture events carry the modifiers held at that
    // moment.
    const std::set<Control::Gesture> gestures = std::exchange(activeGestures_, {});
    for (Control::Gesture gesture : gestures) {
        auto event = gestureEvent(gesture, 0.0, endedPhase, cursorPosition());
        if (!event) continue;
        event->setFlags(flags());
        postGestureEvent_(*event);
    }

    if (scrollActive_ || momentumActive_) {
        if (auto event = EventSystem::current().createScrollWheelEvent(source_, ScrollUnit::pixel, 2, 0, 0, 0)) {
            event->setIntegerValueField(EventField::scrollWheelEventIsContinuous, 1);
            // Only the active part gets a closing phase: with momentum alone, the scroll phase is
            // 0 and the momentum phase 3. The flags are therefore cleared after the event is
            // built.
            event->setIntegerValueField(EventField::scrollWheelEventScrollPhase, scrollActive_ ? 8 : 0);
            event->setIntegerValueField(EventField::scrollWheelEventMomentumPhase, momentumActive_ ? 3 : 0);
            postInputEvent_(*event);
        }
        scrollActive_ = false;
        momentumActive_ = false;
        scrollPixels_.reset();
    }

    // Read while buttons_ is still filled. Without a held button the position is not used, so the
    // lookup is skipped.
    const Point releaseAt = buttons_.empty() ? Point{0, 0} : cursorPosition();
    // Both sets are emptied before the releases are posted, so flags() no longer reports a
    // modifier that is being let go.
    const std::set<std::uint16_t> heldKeys = std::exchange(keys_, {});
    const std::set<std::uint16_t> heldButtons = std::exchange(buttons_, {});
    for (std::uint16_t code : heldKeys) {
        if (auto event = EventSystem::current().createKeyboardEvent(source_, code, false)) post(*event, true);
    }
    for (std::uint16_t code : heldButtons) {
        // The release repeats the click count of its press, so the end of a double click has count
        // 2; without a record it is 1.
        auto press = clicks_.find(code);
        postMouse(code == 0 ? EventType::leftMouseUp : EventType::rightMouseUp, releaseAt,
                  code == 0 ? MouseButton::left : MouseButton::right, press == clicks_.end() ? 1 : press->second.count);
    }
    // Cleared last, because the loop above still reads clicks_.
    lastClick_.reset();
    clicks_.clear();
    draggedButtons_.clear();
}

}  // namespace kavri
