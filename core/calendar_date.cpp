/*
 * Stores a date in JSON as a bare number, for both the sorted and the ordered JSON type. Reading
 * goes through readDate, which throws before the assignment, so a refused value leaves the target
 * date unchanged.
 */
#include "core/calendar_date.hpp"

#include "core/kavri_error.hpp"

#include <chrono>
#include <cmath>

namespace kavri {
namespace {

template <typename Json>
double readDate(const Json& json) {
    if (!json.is_number()) throw KavriError::invalid("Invalid date");
    double value = json.template get<double>();
    // A JSON value built in memory can hold NaN or infinity; NaN would compare as unordered with
    // every date.
    if (!std::isfinite(value)) throw KavriError::invalid("Invalid date");
    return value;
}

}  // namespace

CalendarDate CalendarDate::now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixSeconds(std::chrono::duration<double>(since).count());
}

void to_json(nlohmann::json& json, const CalendarDate& date) { json = date.sinceReferenceDate; }
void from_json(const nlohmann::json& json, CalendarDate& date) { date.sinceReferenceDate = readDate(json); }
void to_json(nlohmann::ordered_json& json, const CalendarDate& date) { json = date.sinceReferenceDate; }
void from_json(const nlohmann::ordered_json& json, CalendarDate& date) { date.sinceReferenceDate = readDate(json); }

}  // namespace kavri
