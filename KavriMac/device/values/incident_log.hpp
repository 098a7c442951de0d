#pragma once

#include "core/calendar_date.hpp"
#include "core/uuid_text.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// One lost session, as the device later explains it.
struct SessionIncident {
    CalendarDate lostAt;
    double sessionAge = 0;
    std::optional<double> nodeAge;
    std::string loss;
    std::string phase;
    std::string pathAtLoss;
    std::vector<std::string> events;
    std::optional<double> recoveredAfter;
    std::vector<std::string> node;

    bool operator==(const SessionIncident&) const = default;
};

// The newest few incidents in "incidents.json" in a folder the caller gives, and a plain-text
// report of them. Every change rewrites the file synchronously; one owner, one queue.
class IncidentLog {
public:
    static constexpr int defaultLimit = 8;
    static constexpr std::size_t defaultMaximumBytes = 200000;

    // Loads the file; a missing, oversized or unreadable one starts an empty log.
    explicit IncidentLog(const std::filesystem::path& directory, std::function<CalendarDate()> now = CalendarDate::now,
                         int limit = defaultLimit, long maximumBytes = defaultMaximumBytes);

    // A missing id means the log's own default id.
    void open(SessionIncident incident, std::optional<Uuid> id = std::nullopt);
    void note(const std::string& text, std::optional<Uuid> id = std::nullopt);
    void attachNode(const std::vector<std::string>& lines, std::optional<Uuid> id = std::nullopt);
    void close(bool recovered, std::optional<Uuid> id = std::nullopt, std::optional<CalendarDate> at = std::nullopt);

    std::string report(const std::string& header) const;

    const std::filesystem::path& file() const { return file_; }
    const std::vector<SessionIncident>& incidents() const { return incidents_; }
    int limit() const { return limit_; }

private:
    void persist() const;
    void keepNewestClosed();

    std::filesystem::path file_;
    std::function<CalendarDate()> now_;
    int limit_;
    std::size_t maximumBytes_;
    std::vector<SessionIncident> incidents_;
    Uuid defaultID_;
    std::map<Uuid, SessionIncident> current_;
};

}  // namespace kavri
