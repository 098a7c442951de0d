#pragma once

#include <nlohmann/json.hpp>

#include <compare>

namespace kavri {

// A calendar date, kept as seconds since 2001-01-01 00:00:00 UTC: the form the platform's JSON
// encoder writes dates in, as a plain number.
struct CalendarDate {
    static constexpr double unixOffset = 978307200.0;  // 2001-01-01 in Unix seconds

    double sinceReferenceDate = 0;

    static CalendarDate now();
    static CalendarDate fromUnixSeconds(double seconds) { return {seconds - unixOffset}; }
    double unixSeconds() const { return sinceReferenceDate + unixOffset; }
    CalendarDate adding(double seconds) const { return {sinceReferenceDate + seconds}; }
    double secondsSince(CalendarDate other) const { return sinceReferenceDate - other.sinceReferenceDate; }

    auto operator<=>(const CalendarDate&) const = default;
};

void to_json(nlohmann::json& json, const CalendarDate& date);
void from_json(const nlohmann::json& json, CalendarDate& date);
void to_json(nlohmann::ordered_json& json, const CalendarDate& date);
void from_json(const nlohmann::ordered_json& json, CalendarDate& date);

}  // namespace kavri
