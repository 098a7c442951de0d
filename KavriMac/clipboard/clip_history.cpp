/*
 * Keeps a newest-first list and takes items in by two paths: a live copy goes to the front, while
 * an item replayed by a host is slotted in by its id among that host's entries. Both paths fold an
 * equal text into the entry already held, so a text is not listed again. Unpinned entries are
 * capped, and those the cap pushes out are returned to the caller. Deliberate removals also record
 * the item's host key, which a later replay is checked against; entries lost to the cap leave no
 * key.
 */
#include "KavriMac/clipboard/clip_history.hpp"

#include "KavriMac/wire/grapheme_text.hpp"
#include "core/kavri_error.hpp"
#include "core/strict_json.hpp"

#include <algorithm>

namespace kavri {
namespace {

std::size_t unpinnedCount(const std::vector<ClipEntry>& entries) {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return !entry.pinned; }));
}

template <typename T>
void putOptional(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    // An absent value leaves its key out rather than writing null; readOptional accepts both.
    if (value) json[key] = *value;
}

// Walks a history newest first and says which entries it keeps: every pinned one and the first
// `limit` unpinned ones.
class KeptEntries {
public:
    // Counts as it answers, so ask once per entry, in list order. A pinned entry short-circuits
    // before the count and uses no room; with a limit of 50, the 51st unpinned one is the first
    // refused.
    bool keeps(const ClipEntry& entry) { return entry.pinned || ++unpinned_ <= ClipHistory::limit; }

private:
    std::size_t unpinned_ = 0;
};

// bury appends, so the oldest keys are at the front: of 503 keys, the first 3 go.
void keepNewestDismissed(std::optional<std::vector<std::string>>& dismissed) {
    if (dismissed && dismissed->size() > ClipHistory::dismissedLimit) {
        dismissed->erase(dismissed->begin(), dismissed->end() - static_cast<std::ptrdiff_t>(ClipHistory::dismissedLimit));
    }
}

// The entry's own faults; the decoder's type errors of the other fields stay its own.
const StrictJson entryReader("Invalid clipboard history entry");

template <typename T>
std::optional<T> readOptional(const nlohmann::ordered_json& json, const char* key) {
    auto found = json.find(key);
    // A missing key and an explicit null both read as nothing; a value of the wrong type still
    // throws in get.
    if (found == json.end() || found->is_null()) return std::nullopt;
    return found->get<T>();
}

}  // namespace

std::string_view toString(ClipEntry::Source source) {
    switch (source) {
    case ClipEntry::Source::iPad:
        return "iPad";
    case ClipEntry::Source::iPhone:
        return "iPhone";
    case ClipEntry::Source::mac:
        break;
    }
    return "mac";
}

// Must accept exactly the names toString writes, case included, or from_json rejects the stored
// entry.
std::optional<ClipEntry::Source> clipEntrySourceFromString(std::string_view text) {
    if (text == "mac") return ClipEntry::Source::mac;
    if (text == "iPad") return ClipEntry::Source::iPad;
    if (text == "iPhone") return ClipEntry::Source::iPhone;
    return std::nullopt;
}

ClipEntry ClipEntry::make(Source source, std::string text, std::optional<std::string> imageFile,
                          std::optional<std::string> imageType, std::optional<std::uint64_t> hostID,
                          std::optional<std::uint64_t> hostEpoch, std::optional<std::string> hostMac, bool truncated,
                          CalendarDate date, bool pinned) {
    // Positional aggregate initialization: the order here must follow the field order of
    // ClipEntry.
    return ClipEntry{randomUuid(), source,  std::move(text), std::move(imageFile), std::move(imageType), hostID,
                     hostEpoch,    std::move(hostMac), truncated, date, pinned};
}

// False whenever either Mac's name is unknown, so only two known, differing names count as another
// Mac.
bool ClipEntry::fromOtherMac(const std::optional<std::string>& name) const {
    return source == Source::mac && name && hostMac && *hostMac != *name;
}

void to_json(nlohmann::ordered_json& json, const ClipEntry& entry) {
    json = nlohmann::ordered_json::object();
    json["id"] = uuidText(entry.id);
    json["source"] = std::string(toString(entry.source));
    json["text"] = entry.text;
    putOptional(json, "imageFile", entry.imageFile);
    putOptional(json, "imageType", entry.imageType);
    putOptional(json, "hostID", entry.hostID);
    putOptional(json, "hostEpoch", entry.hostEpoch);
    putOptional(json, "hostMac", entry.hostMac);
    json["truncated"] = entry.truncated;
    json["date"] = entry.date;
    json["pinned"] = entry.pinned;
}

void from_json(const nlohmann::ordered_json& json, ClipEntry& entry) {
    auto id = parseUuid(json.at("id").get<std::string>());
    auto source = clipEntrySourceFromString(json.at("source").get<std::string>());
    if (!id || !source) throw KavriError::invalid("Invalid clipboard history entry");
    entry.id = *id;
    entry.source = *source;
    entry.text = json.at("text").get<std::string>();
    entry.imageFile = readOptional<std::string>(json, "imageFile");
    entry.imageType = readOptional<std::string>(json, "imageType");
    // The strict reader handles the two host numbers; nlohmann's plain get would turn -1 or 1.5
    // into an unsigned value without an error.
    entry.hostID = entryReader.optional(json, "hostID", &StrictJson::unsignedInteger);
    entry.hostEpoch = entryReader.optional(json, "hostEpoch", &StrictJson::unsignedInteger);
    entry.hostMac = readOptional<std::string>(json, "hostMac");
    entry.truncated = json.at("truncated").get<bool>();
    entry.date = json.at("date").get<CalendarDate>();
    entry.pinned = json.at("pinned").get<bool>();
}

void to_json(nlohmann::ordered_json& json, const ClipHistory& history) {
    json = nlohmann::ordered_json::object();
    json["entries"] = history.entries;
    if (history.dismissed) json["dismissed"] = *history.dismissed;
}

ClipHistory ClipHistory::decode(std::string_view text) {
    return StrictJson::parseDocument(text).get<ClipHistory>();
}

// A stored history is read only as far as the history keeps it: the pinned entries, the newest
// `limit` unpinned ones and the newest `dismissedLimit` keys.
void from_json(const nlohmann::ordered_json& json, ClipHistory& history) {
    history.entries.clear();
    KeptEntries kept;
    for (const auto& stored : json.at("entries").get_ref<const nlohmann::ordered_json::array_t&>()) {
        // Decoded before the limit is applied, so a malformed entry fails the whole read even
        // where it would not have been kept.
        auto entry = stored.get<ClipEntry>();
        if (kept.keeps(entry)) history.entries.push_back(std::move(entry));
    }
    history.dismissed = readOptional<std::vector<std::string>>(json, "dismissed");
    keepNewestDismissed(history.dismissed);
}

ClipHistory::Preview ClipHistory::preview(std::string_view text, std::size_t bytes) {
    // With the default of 2000, a text of exactly 2000 bytes comes back whole and unmarked; one of
    // 2001 is cut and marked truncated.
    if (text.size() <= bytes) return {std::string(text), false};
    return {GraphemeText::prefixWithinBytes(text, bytes), true};
}

// Epoch 3 and id 12 give "3:12", or "Studio:3:12" with the host name "Studio". A missing epoch
// counts as 0; without an id there is no key.
std::optional<std::string> ClipHistory::key(const std::optional<std::string>& hostMac,
                                            std::optional<std::uint64_t> epoch, std::optional<std::uint64_t> id) {
    if (!id) return std::nullopt;
    std::string text = hostMac ? *hostMac + ":" : "";
    return text + std::to_string(epoch.value_or(0)) + ":" + std::to_string(*id);
}

bool ClipHistory::sameContent(const ClipEntry& a, const ClipEntry& b) {
    return !a.imageFile && !b.imageFile && a.text == b.text && a.truncated == b.truncated;
}

void ClipHistory::bury(const std::vector<ClipEntry>& removed) {
    for (const auto& entry : removed) {
        if (!entry.hostID) continue;
        // The list is created with the first host item buried; until then to_json writes no
        // "dismissed" key.
        if (!dismissed) dismissed.emplace();
        dismissed->push_back(*key(entry.hostMac, entry.hostEpoch, entry.hostID));
    }
    keepNewestDismissed(dismissed);
}

// One pass: the newest `limit` unpinned entries and every pinned one keep their order; the rest
// are returned oldest first.
std::vector<ClipEntry> ClipHistory::trimUnpinned() {
    KeptEntries budget;
    std::vector<ClipEntry> kept;
    std::vector<ClipEntry> trimmed;
    for (auto& entry : entries) (budget.keeps(entry) ? kept : trimmed).push_back(std::move(entry));
    entries = std::move(kept);
    std::reverse(trimmed.begin(), trimmed.end());
    return trimmed;
}

std::vector<ClipEntry> ClipHistory::add(ClipEntry entry) {
    if (!entry.imageFile) {
        auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& existing) {
            return !existing.imageFile && existing.text == entry.text && existing.truncated == entry.truncated;
        });
        if (same != entries.end()) {
            // The new copy takes over the identity, pin and source of the entry it replaces, so an
            // id held elsewhere still finds it; the date is the new one.
            entry.id = same->id;
            entry.pinned = same->pinned;
            entry.source = same->source;
            // Id, epoch and host name move together because the dismissal key is built from all
            // three. A local copy of a host's text thus keeps the key that remove will bury.
            if (!entry.hostID) {
                entry.hostID = same->hostID;
                entry.hostEpoch = same->hostEpoch;
                entry.hostMac = same->hostMac;
            }
            entries.erase(same);
        }
    }
    entries.insert(entries.begin(), std::move(entry));
    return trimUnpinned();
}

std::optional<ClipEntry> ClipHistory::addReplayed(ClipEntry entry) {
    auto isDismissed = [&](const std::optional<std::string>& text) {
        return text && dismissed && std::find(dismissed->begin(), dismissed->end(), *text) != dismissed->end();
    };
    if (isDismissed(key(entry.hostMac, entry.hostEpoch, entry.hostID))) return std::nullopt;
    // An entry buried without a host name left the shorter key, so a named item is checked against
    // "3:12" as well as "Studio:3:12".
    if (entry.hostMac && entry.hostID && isDismissed(key(std::nullopt, entry.hostEpoch, entry.hostID))) return std::nullopt;
    if (std::any_of(entries.begin(), entries.end(), [&](const auto& existing) {
            return existing.hostID == entry.hostID && existing.hostEpoch == entry.hostEpoch && existing.hostMac == entry.hostMac;
        })) {
        return std::nullopt;
    }
    if (!entry.imageFile) {
        auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& existing) {
            return !existing.imageFile && existing.text == entry.text && existing.truncated == entry.truncated;
        });
        if (same != entries.end()) {
            // The held entry only adopts the replayed identity; its place, date, id and pin stay.
            // The next replay of this item then stops at the identity check above.
            same->hostID = entry.hostID;
            same->hostEpoch = entry.hostEpoch;
            same->hostMac = entry.hostMac;
            return std::nullopt;
        }
    }
    // Matches unpinned entries of the same host and epoch with a lower id, the only ones a
    // replayed item may displace or be placed ahead of. A missing id counts as 0.
    auto isCandidate = [&](const ClipEntry& existing) {
        return existing.source == ClipEntry::Source::mac && existing.hostEpoch == entry.hostEpoch &&
               existing.hostMac == entry.hostMac && !existing.pinned && entry.hostID &&
               existing.hostID.value_or(0) < *entry.hostID;
    };
    std::optional<ClipEntry> evicted;
    if (unpinnedCount(entries) >= limit) {
        auto oldest = std::find_if(entries.rbegin(), entries.rend(), isCandidate);
        // A full history with nothing older from this host drops the replayed item. The caller
        // gets nothing here, just as after an insertion that evicted no entry.
        if (oldest == entries.rend()) return std::nullopt;
        evicted = *oldest;
        // base() of a reverse iterator points one element past it, hence the step before
        // converting.
        entries.erase(std::next(oldest).base());
    }
    // Searched afresh because the erase invalidated earlier iterators. With ids 9, 7 and 4 held,
    // item 8 goes before 7; with no lower id it goes to the end.
    auto first = std::find_if(entries.begin(), entries.end(), isCandidate);
    entries.insert(first, std::move(entry));
    return evicted;
}

// Moves the entry without changing its pin, so the unpinned count stays the same and no trim is
// needed.
void ClipHistory::bump(const Uuid& id, CalendarDate now) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.id == id; });
    if (found == entries.end()) return;
    auto entry = std::move(*found);
    entries.erase(found);
    entry.date = now;
    entries.insert(entries.begin(), std::move(entry));
}

std::vector<ClipEntry> ClipHistory::togglePin(const Uuid& id) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.id == id; });
    if (found == entries.end()) return {};
    found->pinned = !found->pinned;
    // Unpinning can exceed the limit. An entry with 50 unpinned ones ahead of it becomes the 51st
    // and is itself trimmed and returned.
    return trimUnpinned();
}

std::optional<ClipEntry> ClipHistory::remove(const Uuid& id) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.id == id; });
    if (found == entries.end()) return std::nullopt;
    auto entry = std::move(*found);
    entries.erase(found);
    // Buried as a copy, since the entry itself is still to be returned.
    bury({entry});
    return entry;
}

// Returns the removed entries newest first, unlike trimUnpinned.
std::vector<ClipEntry> ClipHistory::clearUnpinned() {
    std::vector<ClipEntry> removed;
    std::vector<ClipEntry> kept;
    for (auto& entry : entries) (entry.pinned ? kept : removed).push_back(std::move(entry));
    entries = std::move(kept);
    bury(removed);
    return removed;
}

}  // namespace kavri
