#pragma once

#include "core/calendar_date.hpp"
#include "core/uuid_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri {

// One entry of a device's clipboard history: its own copy or an item a host announced.
struct ClipEntry {
    enum class Source { mac, iPad, iPhone };

    Uuid id;
    Source source = Source::mac;
    std::string text;
    std::optional<std::string> imageFile;
    std::optional<std::string> imageType;
    std::optional<std::uint64_t> hostID;
    std::optional<std::uint64_t> hostEpoch;
    std::optional<std::string> hostMac;
    bool truncated = false;
    CalendarDate date;
    bool pinned = false;

    // A new entry with a fresh id.
    static ClipEntry make(Source source, std::string text, std::optional<std::string> imageFile = {},
                          std::optional<std::string> imageType = {}, std::optional<std::uint64_t> hostID = {},
                          std::optional<std::uint64_t> hostEpoch = {}, std::optional<std::string> hostMac = {},
                          bool truncated = false, CalendarDate date = CalendarDate::now(), bool pinned = false);

    bool fromOtherMac(const std::optional<std::string>& name) const;

    bool operator==(const ClipEntry&) const = default;
};

std::string_view toString(ClipEntry::Source source);
std::optional<ClipEntry::Source> clipEntrySourceFromString(std::string_view text);

void to_json(nlohmann::ordered_json& json, const ClipEntry& entry);
void from_json(const nlohmann::ordered_json& json, ClipEntry& entry);

// A device's clipboard history, newest first, with pinning, a limit on unpinned entries and the
// keys of removed host items so a host's replay does not bring them back. The host uses only
// `limit` and `preview`.
struct ClipHistory {
    static constexpr std::size_t limit = 50;
    static constexpr std::size_t dismissedLimit = 500;

    std::vector<ClipEntry> entries;
    std::optional<std::vector<std::string>> dismissed;

    struct Preview {
        std::string text;
        bool truncated = false;
    };
    // The text cut at whole characters to at most `bytes` UTF-8 bytes.
    static Preview preview(std::string_view text, std::size_t bytes = 2000);
    static std::optional<std::string> key(const std::optional<std::string>& hostMac,
                                          std::optional<std::uint64_t> epoch, std::optional<std::uint64_t> id);
    static bool sameContent(const ClipEntry& a, const ClipEntry& b);

    std::vector<ClipEntry> add(ClipEntry entry);
    std::optional<ClipEntry> addReplayed(ClipEntry entry);
    void bump(const Uuid& id, CalendarDate now = CalendarDate::now());
    std::vector<ClipEntry> togglePin(const Uuid& id);
    std::optional<ClipEntry> remove(const Uuid& id);
    std::vector<ClipEntry> clearUnpinned();
    std::vector<ClipEntry> trimUnpinned();

    // The history stored as JSON text; the decoder's errors propagate.
    static ClipHistory decode(std::string_view text);

    bool operator==(const ClipHistory&) const = default;

private:
    void bury(const std::vector<ClipEntry>& removed);
};

void to_json(nlohmann::ordered_json& json, const ClipHistory& history);
void from_json(const nlohmann::ordered_json& json, ClipHistory& history);

}  // namespace kavri
