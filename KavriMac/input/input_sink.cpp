/*
 * Checks a device's control messages, posts the pointer, button and scroll events for them and
 * routes keys, text, gestures and pen input onward. A message enters at apply(), queues in
 * waiting_ while a Korean revision is open, and otherwise goes through process() to dispatch(),
 * whose result decides whether the observer hears of it. Moves, clicks and scrolls start from
 * cursorPosition(), which chooses between the position the sink set itself and the one the system
 * reports. Held buttons, press records and scroll remainders carry over from one message to the
 * next, so the order of messages matters.
 */
#include "KavriMac/input/input_sink.hpp"

#include <cmath>

#include "KavriMac/input/pointer_confinement.hpp"
#include "KavriMac/displays/display_layout.hpp"
#include "KavriMac/media/stream_picture.hpp"
#include "core/kavri_error.hpp"
#include "core/uptime.hpp"

namespace kavri {

namespace {

// Used twice: a held button that strays farther than this from its press counts as dragged, and a
// new press farther than this from the last click starts a new count.
constexpr double dragDistance = 4;
constexpr int maximumClickCount = 100;
// Seconds after a move during which the sink's own position is preferred to the system's, which
// may not yet reflect the posted event.
constexpr double recentMove = 0.08;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

void prepareInFrontmostApplication() {
    if (auto frontmost = Workspace::shared().frontmostApplication()) {
        HangulSelection::finishComposition(frontmost->processIdentifier);
    }
}

InputSink::EventPoster posterAt(EventTap tap) {
    return [tap](const Event& event) { EventSystem::current().post(tap, event); };
}

}  // namespace

// Truncation is toward zero, so a remainder keeps its sign and both directions behave alike. Two
// calls with 0.6 give 0 and then 1, leaving about 0.2; a single -0.5 gives 0 and leaves -0.5.
std::pair<std::int32_t, std::int32_t> InputSink::ScrollPixels::take(double dx, double dy) {
    const double sumX = x + dx;
    const double sumY = y + dy;
    const auto wholeX = static_cast<std::int32_t>(std::trunc(sumX));
    const auto wholeY = static_cast<std::int32_t>(std::trunc(sumY));
    x = sumX - wholeX;
    y = sumY - wholeY;
    return {wholeX, wholeY};
}

InputSink::InputSink() : InputSink(posterAt(EventTap::session)) {}

InputSink::InputSink(EventPoster postGestureEvent)
    : InputSink(posterAt(EventTap::hid), std::move(postGestureEvent), CursorReader{}, &InputSink::permissionGranted,
                systemUptime(), systemDoubleClickInterval(), &prepareInFrontmostApplication) {}

InputSink::InputSink(EventPoster postInputEvent, EventPoster postGestureEvent, CursorReader readCursor,
                     Permission permission, Clock clock, IntervalReader doubleClickInterval,
                     HangulPreparer prepareHangulInput, SelectionFallback keyboardSelectionFallback)
    : postGestureEvent_(std::move(postGestureEvent)),
      postInputEvent_(std::move(postInputEvent)),
      prepareHangulInput_(std::move(prepareHangulInput)),
      keyboardSelectionFallback_(std::move(keyboardSelectionFallback)),
      permission_(std::move(permission)),
      readCursor_(std::move(readCursor)),
      clock_(std::move(clock)),
      doubleClickInterval_(std::move(doubleClickInterval)),
      source_(EventSystem::current().createSource(EventSourceState::hidSystemState)),
      display_(DisplaySystem::current().mainDisplayID()),
      pictureSize_(StreamPicture::size) {}

// The timer callbacks hold a raw pointer to the sink, so both timers are cancelled here; messages
// still in waiting_ are discarded.
InputSink::~InputSink() {
    if (pendingDelete_ && pendingDelete_->timer) pendingDelete_->timer->cancel();
    if (revision_ && revision_->timer) revision_->timer->cancel();
}

bool InputSink::permissionGranted() { return EventSystem::current().processTrusted(); }

InputSink::Clock InputSink::systemUptime() { return &uptimeSeconds; }

InputSink::IntervalReader InputSink::systemDoubleClickInterval() {
    return [] { return EventSystem::current().doubleClickInterval(); };
}

bool InputSink::defaultKeyboardSelectionFallback(const RunningApplication& application) {
    return application.bundleIdentifier == "dev.orbitlane.harness";
}

bool InputSink::isPermitted() const { return permission_(); }

void InputSink::enableHangulReplacements(Queue& queue) { inputQueue_ = &queue; }

// Validation comes first, so a malformed message throws even while a revision is open and never
// reaches the queue. releaseAll skips the permission test so that held input can still be ended
// after permission is withdrawn.
void InputSink::apply(const Control& control) {
    control.validate();
    if (revision_) {
        // A revision is being checked: keep this message's place behind it.
        if (control.kind != Control::Kind::releaseAll && !permission_()) {
            throw KavriError::invalid("Mac accessibility permission required");
        }
        waiting_.push_back(control);
        return;
    }
    if (control.kind == Control::Kind::releaseAll) {
        releaseAll();
        return;
    }
    if (!permission_()) throw KavriError::invalid("Mac accessibility permission required");
    process(control);
}

// Also the entry for messages drained from waiting_. Those were validated and checked for
// permission on arrival, so neither is repeated here.
void InputSink::process(const Control& control) {
    if (control.kind == Control::Kind::releaseAll) {
        releaseAll();
        return;
    }
    // A true result means the message was taken into a possible Korean revision. The observer is
    // then told later, when that revision is resolved or the held backspace is flushed.
    if (inputQueue_ && handleHangulReplacement(control)) return;
    dispatchAndNotify(control);
}

// False from dispatch() means the message had no effect, such as a press of a button already held,
// and the observer is not told.
void InputSink::dispatchAndNotify(const Control& control) {
    if (dispatch(control)) notify(control);
}

void InputSink::notify(const Control& control) {
    // A copy: the observer may replace itself.
    if (Observer observer = onEvent_) observer(control);
}

bool InputSink::dispatch(const Control& control) {
    switch (control.kind) {
    case Control::Kind::move:
        move(control);
        return true;
    case Control::Kind::button:
        return button(control);
    case Control::Kind::scroll:
        scroll(control);
        return true;
    case Control::Kind::key:
        return key(control);
    case Control::Kind::text:
        text(control);
        return true;
    case Control::Kind::gesture:
        applyGesture(control, cursorPosition());
        return true;
    case Control::Kind::pen:
        pen(control);
        return true;
    default:
        return false;
    }
}

Rect InputSink::bounds(DisplayID display) const { return DisplaySystem::current().displayBounds(display); }

// An event created without a source carries the current pointer location, which is how the
// position is read.
std::optional<Point> InputSink::systemPointerIfAny() const {
    auto event = EventSystem::current().createEvent(nullptr);
    if (!event) return std::nullopt;
    return event->location();
}

Point InputSink::systemPointer() const { return systemPointerIfAny().value_or(Point{0, 0}); }

// While a button is held the sink's own position wins, so a drag continues from where the sink put
// it. Next comes the injected reader, if there is one. Otherwise the choice depends on time: after
// a move at 10.00, a call at 10.05 uses the sink's position and one at 10.10 reads the system
// pointer, which lets a physical mouse take over.
Point InputSink::cursorPosition() const {
    const bool movedRecently = clock_() - lastMove_ < recentMove;
    if (!buttons_.empty() && virtualPosition_) {
        if (!confinedDisplay_) return *virtualPosition_;
        return PointerConfinement::resolve(std::nullopt, virtualPosition_, bounds(*confinedDisplay_), true);
    }
    if (readCursor_) return readCursor_();
    if (!confinedDisplay_) {
        if (virtualPosition_ && movedRecently) return *virtualPosition_;
        return systemPointer();
    }
    // Passes the optional reading, not systemPointer(), so that a failed read stays
    // distinguishable from a pointer really at (0, 0).
    return PointerConfinement::resolve(systemPointerIfAny(), virtualPosition_, bounds(*confinedDisplay_),
                                       movedRecently);
}

void InputSink::post(Event& event, bool withFlags) {
    if (withFlags) event.setFlags(flags());
    postInputEvent_(event);
}

void InputSink::postMouse(std::uint32_t type, Point location, std::uint32_t button, int clickState) {
    auto event = EventSystem::current().createMouseEvent(source_, type, location, button);
    if (!event) return;
    event->setIntegerValueField(EventField::mouseEventClickState, clickState);
    post(*event, true);
}

std::optional<Event> InputSink::pointerEvent(const std::shared_ptr<const EventSource>& source,
                                             const std::set<std::uint16_t>& buttons, Point location) {
    const bool left = buttons.contains(0);
    const bool right = buttons.contains(1);
    const std::uint32_t type = left ? EventType::leftMouseDragged
                               : right ? EventType::rightMouseDragged
                                       : EventType::mouseMoved;
    const std::uint32_t button = right && !left ? MouseButton::right : MouseButton::left;
    return EventSystem::current().createMouseEvent(source, type, location, button);
}

void InputSink::move(const Control& control) {
    const Point p = cursorPosition();
    const Point by{control.x, control.y};
    Point next;
    if (!confinedDisplay_) {
        next = DisplayLayout::current().clamp({p.x + by.x, p.y + by.y});
    } else {
        next = PointerConfinement::move(p, by, bounds(*confinedDisplay_));
    }
    // Stored before the event is created, so the next move continues from here even if creation
    // fails.
    virtualPosition_ = next;
    lastMove_ = clock_();
    // The mark stays until the button is released, even if the pointer comes back. With a press at
    // (100, 100), moving to (103, 100) leaves it a click, while (105, 100) makes it a drag.
    for (std::uint16_t held : buttons_) {
        auto press = clicks_.find(held);
        if (press != clicks_.end() && distance(press->second.point, next) > dragDistance) draggedButtons_.insert(held);
    }
    auto event = pointerEvent(source_, buttons_, next);
    if (!event) return;
    if (!buttons_.empty()) {
        // Button 0 if held, else the lowest held code since the set is ordered; this matches the
        // precedence of the left button in pointerEvent().
        const std::uint16_t counted = buttons_.contains(0) ? 0 : *buttons_.begin();
        auto press = clicks_.find(counted);
        event->setIntegerValueField(EventField::mouseEventClickState,
                                    press == clicks_.end() ? 1 : press->second.count);
    }
    event->setFlags(flags());
    // Validation bounds both to 8192, so the conversions fit.
    event->setIntegerValueField(EventField::mouseEventDeltaX, static_cast<std::int64_t>(std::trunc(control.x)));
    // The deltas carry the motion the device asked for, not the distance travelled, so they still
    // report movement when the pointer is stopped at a display edge. A fraction such as 0.7
    // becomes 0 here but still counts in the position.
    event->setIntegerValueField(EventField::mouseEventDeltaY, static_cast<std::int64_t>(std::trunc(control.y)));
    postInputEvent_(*event);
}

// A click can put the caret elsewhere, so what the sink remembers about text typed at the old
// place no longer applies.
void InputSink::endTextState() {
    softwareTextActive_ = false;
    typingHangul_ = false;
    preparedHangulDeleteAt_.reset();
    clearHangulSelection();
}

bool InputSink::button(const Control& control) {
    const std::uint16_t code = control.code;
    if (control.down) {
        endTextState();
        if (buttons_.contains(code)) return false;
        const Point p = cursorPosition();
        const double now = clock_();
        int count = 1;
        // A press continues the count only for the same button, soon enough and close enough. The
        // time compared is that of the earlier press, not its release. Three quick presses on one
        // spot count 1, 2, 3. A clock that ran backwards starts again at 1.
        if (lastClick_ && lastClick_->code == code && lastClick_->time <= now &&
            now - lastClick_->time <= doubleClickInterval_() && distance(lastClick_->point, p) <= dragDistance) {
            count = std::min(lastClick_->count + 1, maximumClickCount);
        }
        clicks_[code] = Click{code, now, p, count};
        // Cleared on each accepted press and set again only by a release without a drag, so a drag
        // or a press of another button breaks the sequence.
        lastClick_.reset();
        draggedButtons_.erase(code);
        // Fixes the position for the time the button is held: cursorPosition() returns it until a
        // move replaces it.
        virtualPosition_ = p;
        buttons_.insert(code);
        postMouse(code == 0 ? EventType::leftMouseDown : EventType::rightMouseDown, p,
                  code == 0 ? MouseButton::left : MouseButton::right, count);
        return true;
    }
    if (!buttons_.contains(code)) return false;
    // Read before the button leaves buttons_. With the set already empty, cursorPosition() could
    // return the system pointer and the release would land away from the end of the drag.
    const Point p = cursorPosition();
    buttons_.erase(code);
    auto press = clicks_.find(code);
    postMouse(code == 0 ? EventType::leftMouseUp : EventType::rightMouseUp, p,
              code == 0 ? MouseButton::left : MouseButton::right, press == clicks_.end() ? 1 : press->second.count);
    if (press != clicks_.end() && !draggedButtons_.contains(code)) {
        // Copied before the entry is erased below, which invalidates the iterator.
        lastClick_ = press->second;
    } else {
        lastClick_.reset();
    }
    if (press != clicks_.end()) clicks_.erase(press);
    draggedButtons_.erase(code);
    return true;
}

void InputSink::scroll(const Control& control) {
    const Point p = cursorPosition();
    const bool momentum = control.down;
    // A new finger scroll drops the old fractions. Momentum keeps them, so the coasting continues
    // from the exact amount the fingers left.
    if (control.code == 1 && !momentum) scrollPixels_.reset();
    const auto [ix, iy] = scrollPixels_.take(control.x, control.y);
    // The vertical amount goes first because the first wheel axis is the vertical one. The event
    // is posted even when both amounts are 0, since it also delivers the phase.
    if (auto event = EventSystem::current().createScrollWheelEvent(source_, ScrollUnit::pixel, 2, iy, ix, 0)) {
        event->setLocation(p);
        event->setIntegerValueField(EventField::scrollWheelEventIsContinuous, 1);
        // Just one of the two phase fields gets the code and the other is 0, so an application can
        // tell finger scrolling from coasting.
        event->setIntegerValueField(EventField::scrollWheelEventScrollPhase, momentum ? 0 : control.code);
        event->setIntegerValueField(EventField::scrollWheelEventMomentumPhase, momentum ? control.code : 0);
        post(*event, true);
    }
    // Each branch updates its own flag: a momentum message leaves scrollActive_ as it was, and a
    // finger scroll leaves momentumActive_.
    if (momentum) {
        momentumActive_ = control.code != 3;
    } else {
        scrollActive_ = control.code == 1 || control.code == 2;
    }
}

}  // namespace kavri
