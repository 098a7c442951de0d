/*
 * Stands in for the system event service with one process-wide object that hands out sources and
 * events and records what is posted. Tests set the pointer, trust and refusals; code under test
 * makes an event with a create call and hands it to post, which appends it to posted_. The pointer
 * links the two halves: a posted mouse event moves it, and later events made without a location
 * start there. Each method of the class except shared holds mutex_ for its whole body, so none of
 * them may call another that locks it.
 */
#include "platform/events/simulated_events.hpp"

namespace kavri {

namespace {

// Tests a numeric range with both ends included, so it relies on the mouse types lying together;
// post uses it to decide whether the pointer moves.
bool isMouseType(std::uint32_t type) {
    return (type >= EventType::leftMouseDown && type <= EventType::rightMouseDragged);
}

}  // namespace

// Callers that know only the interface get the same object that tests set up through shared().
EventSystem& EventSystem::current() { return SimulatedEvents::shared(); }

SimulatedEvents& SimulatedEvents::shared() {
    static SimulatedEvents events;
    return events;
}

void SimulatedEvents::reset() {
    std::lock_guard lock(mutex_);
    pointer_ = {};
    doubleClickInterval_ = 0.5;
    trusted_ = true;
    trustPrompts_ = 0;
    refusesEvents_ = false;
    refusesSources_ = false;
    posted_.clear();
}

void SimulatedEvents::setPointer(Point location) {
    std::lock_guard lock(mutex_);
    pointer_ = location;
}

Point SimulatedEvents::pointer() const {
    std::lock_guard lock(mutex_);
    return pointer_;
}

void SimulatedEvents::setDoubleClickInterval(double seconds) {
    std::lock_guard lock(mutex_);
    doubleClickInterval_ = seconds;
}

void SimulatedEvents::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void SimulatedEvents::setRefusesEvents(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesEvents_ = refuses;
}

void SimulatedEvents::setRefusesSources(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesSources_ = refuses;
}

std::vector<SimulatedEvents::Posted> SimulatedEvents::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

void SimulatedEvents::clearPosted() {
    std::lock_guard lock(mutex_);
    posted_.clear();
}

// Looks at refusesSources_ alone, so sources can still be made while events are refused.
std::shared_ptr<const EventSource> SimulatedEvents::createSource(EventSourceState state) {
    std::lock_guard lock(mutex_);
    if (refusesSources_) return nullptr;
    return std::make_shared<const EventSource>(state);
}

std::optional<Event> SimulatedEvents::createEvent(std::shared_ptr<const EventSource> source) {
    std::lock_guard lock(mutex_);
    if (refusesEvents_) return std::nullopt;
    return Event(std::move(source), EventType::null, pointer_);
}

std::optional<Event> SimulatedEvents::createMouseEvent(std::shared_ptr<const EventSource> source, std::uint32_t type,
                                                       Point location, std::uint32_t button) {
    std::lock_guard lock(mutex_);
    if (refusesEvents_) return std::nullopt;
    Event event(std::move(source), type, location);
    event.setMouseButton(button);
    return event;
}

std::optional<Event> SimulatedEvents::createKeyboardEvent(std::shared_ptr<const EventSource> source,
                                                          std::uint16_t keyCode, bool down) {
    std::lock_guard lock(mutex_);
    if (refusesEvents_) return std::nullopt;
    Event event(std::move(source), down ? EventType::keyDown : EventType::keyUp, pointer_);
    event.setKeyCode(keyCode);
    return event;
}

std::optional<Event> SimulatedEvents::createScrollWheelEvent(std::shared_ptr<const EventSource> source,
                                                             ScrollUnit unit, std::uint32_t wheelCount,
                                                             std::int32_t wheel1, std::int32_t wheel2,
                                                             std::int32_t wheel3) {
    std::lock_guard lock(mutex_);
    // One to three wheels are accepted: a count of 0 or 4 gives none, just as a refusal does.
    if (refusesEvents_ || wheelCount < 1 || wheelCount > 3) return std::nullopt;
    Event event(std::move(source), EventType::scrollWheel, pointer_);
    event.setScroll(unit, wheelCount, {wheel1, wheel2, wheel3});
    return event;
}

void SimulatedEvents::post(EventTap tap, const Event& event) {
    std::lock_guard lock(mutex_);
    // After a mouse event at (10, 20) is posted, a keyboard event made next carries (10, 20);
    // making the mouse event without posting it moves nothing.
    if (isMouseType(event.type())) pointer_ = event.location();
    posted_.push_back({tap, event});
}

double SimulatedEvents::doubleClickInterval() const {
    std::lock_guard lock(mutex_);
    return doubleClickInterval_;
}

bool SimulatedEvents::processTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

bool SimulatedEvents::processTrustedWithPrompt() {
    std::lock_guard lock(mutex_);
    // Two calls while untrusted leave the count at 2; setTrusted(true) stops the counting but
    // keeps the 2, which reset clears.
    if (!trusted_) ++trustPrompts_;
    return trusted_;
}

int SimulatedEvents::trustPrompts() const {
    std::lock_guard lock(mutex_);
    return trustPrompts_;
}

}  // namespace kavri
