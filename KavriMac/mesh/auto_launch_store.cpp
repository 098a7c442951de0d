/*
 * Reads and writes the JSON records through two helpers. readRecord() gives a decoder one checked
 * object and turns a failure into none, so a record is taken whole or not at all; writeRecord()
 * makes the folder and replaces the file.
 */
#include "KavriMac/mesh/auto_launch_store.hpp"

#include "core/atomic_file.hpp"
#include "core/regular_file.hpp"
#include "core/strict_json.hpp"
#include "platform/workspace/user_folders.hpp"

namespace kavri {
namespace {

// The records are a few hundred bytes; a larger file is not ours.
constexpr std::size_t maximumRecordBytes = 1 << 20;

const StrictJson reader("Invalid auto-launch record");

// Any status but `read` gives none before `decode` runs; one missing required key gives none as
// well, even if the other keys were good.
template <typename Decode>
auto readRecord(const std::filesystem::path& path, Decode decode) -> std::optional<decltype(decode(StrictJson::Json()))> {
    auto file = readRegularFile(path, maximumRecordBytes);
    if (file.status != RegularFileRead::Status::read) return std::nullopt;
    try {
        return decode(reader.object(reader.parse(file.bytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void writeRecord(const std::filesystem::path& folder, const char* name, const StrictJson::Json& record) {
    // An error here needs no handling: without the folder the write below fails and is caught.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    try {
        // dump() stays inside the try because it throws on text that is not valid UTF-8.
        writeFileAtomically(folder / name, record.dump());
    } catch (const std::exception&) {
        // Silent by design: the old file stays whole and the caller carries on.
    }
}

}  // namespace

std::filesystem::path AutoLaunchStore::defaultFolder() {
    return UserFolders::home() / "Library" / "Application Support" / "Trelmox";
}

AutoLaunchSettings AutoLaunchStore::settings() const {
    auto read = readRecord(folder_ / settingsFile, [](const StrictJson::Json& object) {
        AutoLaunchSettings settings;
        settings.openAtLogin = reader.boolean(reader.need(object, "openAtLogin"));
        settings.cleanQuit = reader.boolean(reader.need(object, "cleanQuit"));
        settings.standby = reader.optional(object, "standby", &StrictJson::boolean);
        return settings;
    });
    // The defaults have cleanQuit true, so a lost record does not count as an unclean exit.
    return read.value_or(AutoLaunchSettings{});
}

void AutoLaunchStore::save(const AutoLaunchSettings& settings) const {
    StrictJson::Json record = {{"openAtLogin", settings.openAtLogin}, {"cleanQuit", settings.cleanQuit}};
    // Left out when unset, so that reading it back gives unset again rather than false.
    if (settings.standby) record["standby"] = *settings.standby;
    writeRecord(folder_, settingsFile, record);
}

AutoLaunchMemory AutoLaunchStore::memory() const {
    auto read = readRecord(folder_ / memoryFile, [](const StrictJson::Json& object) {
        AutoLaunchMemory memory;
        memory.handledLogin = reader.optional(object, "handledLogin", &StrictJson::text);
        const auto& relaunches = reader.need(object, "relaunches");
        if (!relaunches.is_array()) throw reader.failure();
        for (const auto& entry : relaunches) memory.relaunches.push_back({reader.number(entry)});
        return memory;
    });
    return read.value_or(AutoLaunchMemory{});
}

void AutoLaunchStore::save(const AutoLaunchMemory& memory) const {
    StrictJson::Json record = StrictJson::Json::object();
    if (memory.handledLogin) record["handledLogin"] = *memory.handledLogin;
    // Written even when empty: memory() requires the key, and without it handledLogin would be
    // lost with the rest of the record.
    record["relaunches"] = StrictJson::Json::array();
    for (const auto& date : memory.relaunches) record["relaunches"].push_back(date.sinceReferenceDate);
    writeRecord(folder_, memoryFile, record);
}

// No default here: without a readable record there are no names to run under, and the caller gets
// none.
std::optional<StandbyNode> AutoLaunchStore::node() const {
    return readRecord(folder_ / nodeFile, [](const StrictJson::Json& object) {
        return StandbyNode{reader.text(reader.need(object, "hostname")), reader.text(reader.need(object, "name"))};
    });
}

void AutoLaunchStore::save(const StandbyNode& node) const {
    writeRecord(folder_, nodeFile, {{"hostname", node.hostname}, {"name", node.name}});
}

}  // namespace kavri
