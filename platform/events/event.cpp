/*
 * Implements an event's numbered fields and its scroll data. Integer and double fields live in
 * separate lists, so one number can hold a value in each. Getters and setters go through two
 * shared linear searches that keep one entry per number.
 */
#include "platform/events/event_system.hpp"

#include <algorithm>

namespace kavri {

namespace {

// The pointer is valid only until the list next changes; null means the field was never set.
template <typename Value>
const Value* find(const std::vector<std::pair<std::uint32_t, Value>>& fields, std::uint32_t field) {
    auto it = std::find_if(fields.begin(), fields.end(), [field](const auto& entry) { return entry.first == field; });
    return it == fields.end() ? nullptr : &it->second;
}

template <typename Value>
void store(std::vector<std::pair<std::uint32_t, Value>>& fields, std::uint32_t field, Value value) {
    auto it = std::find_if(fields.begin(), fields.end(), [field](const auto& entry) { return entry.first == field; });
    if (it == fields.end()) {
        fields.emplace_back(field, value);
    } else {
        it->second = value;
    }
}

}  // namespace

std::int64_t Event::integerValueField(std::uint32_t field) const {
    const auto* value = find(integers_, field);
    return value ? *value : 0;
}

void Event::setIntegerValueField(std::uint32_t field, std::int64_t value) { store(integers_, field, value); }

double Event::doubleValueField(std::uint32_t field) const {
    const auto* value = find(doubles_, field);
    return value ? *value : 0.0;
}

void Event::setDoubleValueField(std::uint32_t field, double value) { store(doubles_, field, value); }

bool Event::hasIntegerValueField(std::uint32_t field) const { return find(integers_, field) != nullptr; }

bool Event::hasDoubleValueField(std::uint32_t field) const { return find(doubles_, field) != nullptr; }

// Checking for 0 first keeps index - 1 from wrapping. With a count of 2 and wheels {5, -3, 9},
// wheel 2 gives -3 and wheel 3 gives 0.
std::int32_t Event::wheel(std::uint32_t index) const {
    if (index < 1 || index > wheelCount_ || index > wheels_.size()) return 0;
    return wheels_[index - 1];
}

void Event::setScroll(ScrollUnit unit, std::uint32_t wheelCount, std::array<std::int32_t, 3> wheels) {
    scrollUnit_ = unit;
    wheelCount_ = std::min<std::uint32_t>(wheelCount, 3);
    wheels_ = wheels;
}

}  // namespace kavri
