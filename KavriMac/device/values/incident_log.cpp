/*
 * Records incidents in memory and mirrors them to a JSON file after each change. Open incidents
 * sit in current_ under their id until close moves them to incidents_. persist merges both into
 * one list, and loading puts that list into incidents_, so an incident still open when the process
 * ended comes back as a closed one. Texts and line lists are cut on entry, the number of incidents
 * by limit_, and the file by maximumBytes_, with the oldest dropped first.
 */
#include "KavriMac/device/values/incident_log.hpp"

#include "KavriMac/wire/grapheme_text.hpp"
#include "core/atomic_file.hpp"
#include "core/number_text.hpp"
#include "core/regular_file.hpp"
#include "core/strict_json.hpp"
#include "platform/workspace/file_resources.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kavri {

namespace {

using Json = nlohmann::ordered_json;

std::string cut(const std::string& text, std::size_t bytes) { return GraphemeText::prefixWithinBytes(text, bytes); }

std::vector<std::string> boundEvents(std::vector<std::string> events) {
    for (auto& line : events) line = cut(line, 240);
    // Keeps the first 40 and the last 40 lines, so both the start of the incident and its latest
    // state survive. With 81 lines just the one at index 40 goes.
    if (events.size() > 80) events.erase(events.begin() + 40, events.end() - 40);
    return events;
}

std::vector<std::string> lastLines(const std::vector<std::string>& lines, std::size_t count) {
    // The smaller of the two counts keeps the start from lying before the beginning of a short
    // list.
    std::vector<std::string> last(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end());
    for (auto& line : last) line = cut(line, 240);
    return last;
}

// Applied to loaded incidents as well as new ones, so the limits hold whatever the file contained.
SessionIncident bounded(SessionIncident incident) {
    incident.loss = cut(incident.loss, 120);
    incident.phase = cut(incident.phase, 120);
    incident.pathAtLoss = cut(incident.pathAtLoss, 120);
    incident.events = boundEvents(std::move(incident.events));
    incident.node = lastLines(incident.node, 300);
    return incident;
}

// Thrown by finite and caught in encodeList, where it abandons the whole list.
struct Unencodable {};

// The JSON writer would write null for these, and the next load would refuse the whole file.
double finite(double value) {
    if (!std::isfinite(value)) throw Unencodable{};
    return value;
}

Json encode(const SessionIncident& incident) {
    // Absent optional values are left out of the object instead of being written as null.
    Json json = {{"lostAt", finite(incident.lostAt.sinceReferenceDate)}, {"sessionAge", finite(incident.sessionAge)}};
    if (incident.nodeAge) json["nodeAge"] = finite(*incident.nodeAge);
    json["loss"] = incident.loss;
    json["phase"] = incident.phase;
    json["pathAtLoss"] = incident.pathAtLoss;
    json["events"] = incident.events;
    if (incident.recoveredAfter) json["recoveredAfter"] = finite(*incident.recoveredAfter);
    json["node"] = incident.node;
    return json;
}

// The list as the file holds it; none when a value has no JSON form.
std::optional<std::string> encodeList(const std::vector<SessionIncident>& incidents) {
    try {
        Json list = Json::array();
        for (const auto& incident : incidents) list.push_back(encode(incident));
        return list.dump();
    } catch (const Unencodable&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that JSON cannot carry
    }
}

std::vector<std::string> texts(const StrictJson& reader, const Json& value) {
    if (!value.is_array()) throw reader.failure();
    std::vector<std::string> lines;
    for (const auto& line : value) lines.push_back(reader.text(line));
    return lines;
}

SessionIncident decode(const StrictJson& reader, const Json& entry) {
    reader.object(entry);
    SessionIncident incident;
    incident.lostAt = CalendarDate{reader.number(reader.need(entry, "lostAt"))};
    incident.sessionAge = reader.number(reader.need(entry, "sessionAge"));
    incident.nodeAge = reader.optional(entry, "nodeAge", &StrictJson::number);
    incident.loss = reader.text(reader.need(entry, "loss"));
    incident.phase = reader.text(reader.need(entry, "phase"));
    incident.pathAtLoss = reader.text(reader.need(entry, "pathAtLoss"));
    incident.events = texts(reader, reader.need(entry, "events"));
    incident.recoveredAfter = reader.optional(entry, "recoveredAfter", &StrictJson::number);
    incident.node = texts(reader, reader.need(entry, "node"));
    return incident;
}

std::string iso8601(CalendarDate date) {
    // Rounding down rather than towards zero keeps times before 1970 right: -0.5 becomes -1, which
    // is 1969-12-31T23:59:59Z.
    auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// The arguments can lower the limits but not raise them: a limit of 20 becomes 8 and -1 becomes 0.
// The default id is random for each log and is not stored.
IncidentLog::IncidentLog(const std::filesystem::path& directory, std::function<CalendarDate()> now, int limit,
                         long maximumBytes)
    : file_(directory / "incidents.json"), now_(std::move(now)), limit_(std::clamp(limit, 0, defaultLimit)),
      maximumBytes_(static_cast<std::size_t>(std::clamp<long>(maximumBytes, 0, defaultMaximumBytes))),
      defaultID_(randomUuid()) {
    auto read = readRegularFile(file_, maximumBytes_);
    if (read.status != RegularFileRead::Status::read) return;
    try {
        StrictJson reader("Invalid incidents");
        auto list = reader.parse(read.bytes);
        if (!list.is_array()) return;
        // Entries are collected apart first, so one that fails to decode discards the whole list
        // and not just itself.
        std::vector<SessionIncident> loaded;
        for (const auto& entry : list) loaded.push_back(bounded(decode(reader, entry)));
        auto keep = std::min(loaded.size(), static_cast<std::size_t>(limit_));
        // persist writes the oldest first, so the newest are at the end.
        incidents_.assign(loaded.end() - static_cast<std::ptrdiff_t>(keep), loaded.end());
    } catch (const KavriError&) {
        incidents_.clear();
    }
}

// Open incidents take their places first and closed ones share the rest: with a limit of 8 and 3
// open, the last 5 closed ones stay.
void IncidentLog::keepNewestClosed() {
    auto room = limit_ - static_cast<int>(current_.size());
    if (room <= 0) {
        incidents_.clear();
        return;
    }
    if (incidents_.size() > static_cast<std::size_t>(room)) {
        incidents_.erase(incidents_.begin(), incidents_.end() - room);
    }
}

void IncidentLog::open(SessionIncident incident, std::optional<Uuid> id) {
    Uuid key = id.value_or(defaultID_);
    // An id that is already open keeps its first incident, and a full set of open ones takes no
    // more. Both cases leave the file alone.
    if (current_.count(key) != 0 || static_cast<int>(current_.size()) >= limit_) return;
    current_.emplace(key, bounded(std::move(incident)));
    keepNewestClosed();
    persist();
}

void IncidentLog::note(const std::string& text, std::optional<Uuid> id) {
    auto found = current_.find(id.value_or(defaultID_));
    if (found == current_.end()) return;
    // A clock set back would give a negative age, which is shown as "+0.0". The prefix counts
    // towards the 240 bytes of the line.
    double seconds = std::max(now_().secondsSince(found->second.lostAt), 0.0);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "+%.1f ", seconds);
    found->second.events.push_back(cut(prefix + text, 240));
    // Once 80 lines are held, each further note pushes out the oldest of the later 40 and leaves
    // the first 40 as they are.
    found->second.events = boundEvents(std::move(found->second.events));
    persist();
}

void IncidentLog::attachNode(const std::vector<std::string>& lines, std::optional<Uuid> id) {
    auto found = current_.find(id.value_or(defaultID_));
    if (found == current_.end()) return;
    auto fresh = lastLines(lines, 300);
    auto& node = found->second.node;
    if (node.empty()) {
        node = std::move(fresh);
    } else {
        // Old and new lines get up to 150 places each, which keeps the sum within 300. If 300
        // lines are followed by 20 more, the last 150 of the old ones and all 20 remain.
        auto old = lastLines(node, 150);
        auto added = lastLines(fresh, 150);
        old.insert(old.end(), added.begin(), added.end());
        node = std::move(old);
    }
    persist();
}

void IncidentLog::close(bool recovered, std::optional<Uuid> id, std::optional<CalendarDate> at) {
    auto found = current_.find(id.value_or(defaultID_));
    if (found == current_.end()) return;
    SessionIncident incident = std::move(found->second);
    current_.erase(found);
    // Without recovery the field stays absent, which tells such an incident from one that
    // recovered after 0 seconds.
    if (recovered) incident.recoveredAfter = std::max(at.value_or(now_()).secondsSince(incident.lostAt), 0.0);
    incidents_.push_back(std::move(incident));
    keepNewestClosed();
    persist();
}

void IncidentLog::persist() const {
    std::vector<SessionIncident> all = incidents_;
    for (const auto& [id, incident] : current_) all.push_back(incident);
    // Oldest first, so that both the count limit here and the size limit below drop from the
    // front. incidents_ itself is in closing order, which can differ.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.lostAt < b.lostAt; });
    if (all.size() > static_cast<std::size_t>(limit_)) all.erase(all.begin(), all.end() - limit_);

    std::error_code error;
    // Encodes again after each dropped incident until the text fits. The lists in memory are not
    // shortened by this.
    while (!all.empty()) {
        auto bytes = encodeList(all);
        if (!bytes) return;  // nothing is written, so the stored incidents stay
        if (bytes->size() <= maximumBytes_) {
            std::filesystem::create_directories(file_.parent_path(), error);
            if (error) return;
            try {
                writeFileAtomically(file_, *bytes, 0600);
            } catch (const std::system_error&) {
                return;
            }
            FileResources::excludeFromBackup(file_);  // a failure is of no consequence
            return;
        }
        all.erase(all.begin());
    }
    // Reached when even the newest incident alone exceeds maximumBytes_. The file then becomes an
    // empty list, for which two bytes are needed.
    if (maximumBytes_ < 2) return;
    std::filesystem::create_directories(file_.parent_path(), error);
    try {
        writeFileAtomically(file_, std::string_view("[]"), 0600);
    } catch (const std::system_error&) {
        // The previous file stays.
    }
}

std::string IncidentLog::report(const std::string& header) const {
    std::vector<SessionIncident> all = incidents_;
    for (const auto& [id, incident] : current_) all.push_back(incident);
    // Newest first, the reverse of the file, so the final cut at 60000 bytes takes away the oldest
    // incidents.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.lostAt > b.lostAt; });
    std::string text = cut(header, 1000);
    auto line = [&text](const std::string& next) { text += "\n" + next; };
    for (const auto& incident : all) {
        line("lostAt: " + iso8601(incident.lostAt));
        line("sessionAge: " + shortestNumberText(incident.sessionAge) +
             "; nodeAge: " + (incident.nodeAge ? shortestNumberText(*incident.nodeAge) : std::string("unknown")));
        line("loss: " + incident.loss + "; phase: " + incident.phase + "; path: " + incident.pathAtLoss);
        if (incident.recoveredAfter) line("recoveredAfter: " + shortestNumberText(*incident.recoveredAfter));
        for (const auto& event : incident.events) line(event);
        for (const auto& node : incident.node) line(node);
    }
    return cut(text, 60000);
}

}  // namespace kavri
