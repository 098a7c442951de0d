#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry.hpp"

namespace kavri {

// Event types as the window server numbers them.
struct EventType {
    static constexpr std::uint32_t null = 0;
    static constexpr std::uint32_t leftMouseDown = 1;
    static constexpr std::uint32_t leftMouseUp = 2;
    static constexpr std::uint32_t rightMouseDown = 3;
    static constexpr std::uint32_t rightMouseUp = 4;
    static constexpr std::uint32_t mouseMoved = 5;
    static constexpr std::uint32_t leftMouseDragged = 6;
    static constexpr std::uint32_t rightMouseDragged = 7;
    static constexpr std::uint32_t keyDown = 10;
    static constexpr std::uint32_t keyUp = 11;
    static constexpr std::uint32_t flagsChanged = 12;
    static constexpr std::uint32_t scrollWheel = 22;
    static constexpr std::uint32_t gesture = 29;
};

struct MouseButton {
    static constexpr std::uint32_t left = 0;
    static constexpr std::uint32_t right = 1;
};

// Integer and double fields of an event, by number.
struct EventField {
    static constexpr std::uint32_t mouseEventClickState = 1;
    static constexpr std::uint32_t mouseEventPressure = 2;
    static constexpr std::uint32_t mouseEventDeltaX = 4;
    static constexpr std::uint32_t mouseEventDeltaY = 5;
    static constexpr std::uint32_t mouseEventSubtype = 7;
    static constexpr std::uint32_t keyboardEventAutorepeat = 8;
    static constexpr std::uint32_t tabletEventPointPressure = 19;
    static constexpr std::uint32_t scrollWheelEventIsContinuous = 88;
    static constexpr std::uint32_t scrollWheelEventScrollPhase = 99;
    static constexpr std::uint32_t scrollWheelEventMomentumPhase = 123;
    static constexpr std::uint32_t gestureType = 110;
    static constexpr std::uint32_t gestureMagnification = 113;
    static constexpr std::uint32_t gestureRotation = 114;
    static constexpr std::uint32_t gesturePhase = 132;
};

// Modifier flag bits of an event, with the device-side bits of Shift and Command.
struct EventFlags {
    static constexpr std::uint64_t leftShift = 0x2;
    static constexpr std::uint64_t rightShift = 0x4;
    static constexpr std::uint64_t leftCommand = 0x8;
    static constexpr std::uint64_t rightCommand = 0x10;
    static constexpr std::uint64_t capsLock = 0x10000;
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
};

// Where an event enters the system's event stream.
enum class EventTap { hid, session };

enum class EventSourceState { hidSystemState };

enum class ScrollUnit { pixel, line };

// The origin stamped on events made with it; opaque to its users.
class EventSource {
public:
    explicit EventSource(EventSourceState state) : state_(state) {}
    EventSourceState state() const { return state_; }

private:
    EventSourceState state_;
};

// One synthetic event: a value that is filled in and then posted. Fields never set read as 0.
class Event {
public:
    Event(std::shared_ptr<const EventSource> source, std::uint32_t type, Point location)
        : source_(std::move(source)), type_(type), location_(location) {}

    const std::shared_ptr<const EventSource>& source() const { return source_; }

    std::uint32_t type() const { return type_; }
    void setType(std::uint32_t type) { type_ = type; }

    Point location() const { return location_; }
    void setLocation(Point location) { location_ = location; }

    std::uint32_t mouseButton() const { return mouseButton_; }
    void setMouseButton(std::uint32_t button) { mouseButton_ = button; }

    std::uint16_t keyCode() const { return keyCode_; }
    void setKeyCode(std::uint16_t code) { keyCode_ = code; }

    std::int64_t integerValueField(std::uint32_t field) const;
    void setIntegerValueField(std::uint32_t field, std::int64_t value);
    double doubleValueField(std::uint32_t field) const;
    void setDoubleValueField(std::uint32_t field, double value);
    // Whether a field was set, for readers that must tell 0 from never set.
    bool hasIntegerValueField(std::uint32_t field) const;
    bool hasDoubleValueField(std::uint32_t field) const;

    std::uint64_t flags() const { return flags_.value_or(0); }
    // None when nobody set the flags of this event.
    std::optional<std::uint64_t> explicitFlags() const { return flags_; }
    void setFlags(std::uint64_t flags) { flags_ = flags; }

    const std::vector<std::uint16_t>& unicodeString() const { return unicode_; }
    void keyboardSetUnicodeString(std::span<const std::uint16_t> units) { unicode_.assign(units.begin(), units.end()); }

    ScrollUnit scrollUnit() const { return scrollUnit_; }
    std::uint32_t wheelCount() const { return wheelCount_; }
    // Wheels 1 (vertical) to 3; 0 outside the event's wheel count.
    std::int32_t wheel(std::uint32_t index) const;
    void setScroll(ScrollUnit unit, std::uint32_t wheelCount, std::array<std::int32_t, 3> wheels);

private:
    std::shared_ptr<const EventSource> source_;
    std::uint32_t type_;
    Point location_;
    std::uint32_t mouseButton_ = 0;
    std::uint16_t keyCode_ = 0;
    std::vector<std::pair<std::uint32_t, std::int64_t>> integers_;
    std::vector<std::pair<std::uint32_t, double>> doubles_;
    std::optional<std::uint64_t> flags_;
    std::vector<std::uint16_t> unicode_;
    ScrollUnit scrollUnit_ = ScrollUnit::pixel;
    std::uint32_t wheelCount_ = 0;
    std::array<std::int32_t, 3> wheels_{};
};

// The event facilities the input code calls: sources, creation, posting at the two taps, the
// pointer location, the double-click interval and the process's Accessibility trust.
// Creation gives none when the system refuses to make the event. May be used from any thread.
class EventSystem {
public:
    // The process's event system.
    static EventSystem& current();

    virtual ~EventSystem() = default;

    // Null when no source can be made.
    virtual std::shared_ptr<const EventSource> createSource(EventSourceState state) = 0;
    // An empty event; its location is the system pointer location.
    virtual std::optional<Event> createEvent(std::shared_ptr<const EventSource> source) = 0;
    virtual std::optional<Event> createMouseEvent(std::shared_ptr<const EventSource> source, std::uint32_t type,
                                                  Point location, std::uint32_t button) = 0;
    virtual std::optional<Event> createKeyboardEvent(std::shared_ptr<const EventSource> source, std::uint16_t keyCode,
                                                     bool down) = 0;
    virtual std::optional<Event> createScrollWheelEvent(std::shared_ptr<const EventSource> source, ScrollUnit unit,
                                                        std::uint32_t wheelCount, std::int32_t wheel1,
                                                        std::int32_t wheel2, std::int32_t wheel3) = 0;
    virtual void post(EventTap tap, const Event& event) = 0;

    // Seconds within which a second press counts as a double click.
    virtual double doubleClickInterval() const = 0;
    // Whether the user has let this process control the computer.
    virtual bool processTrusted() const = 0;
    // The same check, and while untrusted the system's own request to the user.
    virtual bool processTrustedWithPrompt() = 0;
};

}  // namespace kavri
