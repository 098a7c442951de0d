#pragma once

#include <mutex>
#include <vector>

#include "platform/events/event_system.hpp"

namespace kavri {

// The Mac's event stream as tests see it: every posted event is recorded in order with all its
// fields. Posting a mouse event moves the pointer there, as the system does.
class SimulatedEvents final : public EventSystem {
public:
    struct Posted {
        EventTap tap;
        Event event;
    };

    // The one simulated event system of the process.
    static SimulatedEvents& shared();

    // Back to the default: pointer at (0, 0), a 0.5 s double-click interval, trusted, events
    // and sources made, nothing recorded.
    void reset();

    void setPointer(Point location);
    Point pointer() const;
    void setDoubleClickInterval(double seconds);
    void setTrusted(bool trusted);
    // While set, every create call gives none.
    void setRefusesEvents(bool refuses);
    void setRefusesSources(bool refuses);

    std::vector<Posted> posted() const;
    void clearPosted();

    std::shared_ptr<const EventSource> createSource(EventSourceState state) override;
    std::optional<Event> createEvent(std::shared_ptr<const EventSource> source) override;
    std::optional<Event> createMouseEvent(std::shared_ptr<const EventSource> source, std::uint32_t type,
                                          Point location, std::uint32_t button) override;
    std::optional<Event> createKeyboardEvent(std::shared_ptr<const EventSource> source, std::uint16_t keyCode,
                                             bool down) override;
    std::optional<Event> createScrollWheelEvent(std::shared_ptr<const EventSource> source, ScrollUnit unit,
                                                std::uint32_t wheelCount, std::int32_t wheel1, std::int32_t wheel2,
                                                std::int32_t wheel3) override;
    void post(EventTap tap, const Event& event) override;
    double doubleClickInterval() const override;
    bool processTrusted() const override;
    // Counts a prompt only while untrusted, as the system shows one only then.
    bool processTrustedWithPrompt() override;
    int trustPrompts() const;

private:
    SimulatedEvents() = default;

    mutable std::mutex mutex_;
    Point pointer_;
    double doubleClickInterval_ = 0.5;
    bool trusted_ = true;
    int trustPrompts_ = 0;
    bool refusesEvents_ = false;
    bool refusesSources_ = false;
    std::vector<Posted> posted_;
};

}  // namespace kavri
