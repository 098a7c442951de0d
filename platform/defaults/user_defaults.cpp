/*
 * Stores settings as JSON values, either in memory alone or backed by one file. The typed getters
 * are built on value(), which returns a copy made under the store's mutex. The file store reads
 * its file once, at construction, answers lookups from memory and rewrites the whole file on a
 * change. One process-wide store is made on first use unless another has been put in its place.
 */
#include "platform/defaults/user_defaults.hpp"

#include "core/atomic_file.hpp"
#include "core/regular_file.hpp"
#include "core/strict_json.hpp"

#include <cstdlib>

namespace kavri {
namespace {

// The mutex guards only the pointer; the stores lock their own values.
struct Standard {
    std::mutex mutex;
    std::shared_ptr<UserDefaults> defaults;
};

// A function-local static is built on the first call, so it is ready even during other static
// initialisation.
Standard& standardSlot() {
    static Standard slot;
    return slot;
}

}  // namespace

// Numbers count as true unless zero. A missing key or any other type, even the string "true",
// gives false.
bool UserDefaults::boolean(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return false;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) return stored->get<double>() != 0;
    return false;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

// The reference owns nothing: it lasts only while the slot or another holder keeps the store.
UserDefaults& UserDefaults::standard() {
    auto& slot = standardSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.defaults) slot.defaults = std::make_shared<FileUserDefaults>(FileUserDefaults::defaultPath());
    return *slot.defaults;
}

// Passing null empties the slot, and the next standard() makes a file store again.
void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    auto& slot = standardSlot();
    std::lock_guard lock(slot.mutex);
    slot.defaults = std::move(defaults);
}

std::optional<nlohmann::json> MemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryUserDefaults::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (const auto found = values_.find(key); found != values_.end()) values_.erase(found);
}

// Reads nothing but a bounded regular file and never waits on what is at the path; a fault only
// marks the file unreadable, since the process's defaults are made on first use, where no caller
// could handle one.
FileUserDefaults::FileUserDefaults(std::filesystem::path path) : path_(std::move(path)) {
    auto file = readRegularFile(path_, maximumFileBytes);
    // A missing file is a normal first run and must not be marked unreadable.
    if (file.status == RegularFileRead::Status::missing) return;
    if (file.status == RegularFileRead::Status::read) {
        try {
            auto parsed = StrictJson::parseDocument<nlohmann::json>(file.bytes);
            if (parsed.is_object()) {
                values_ = std::move(parsed);
                return;
            }
        } catch (const nlohmann::json::exception&) {
            // unreadable below
        }
    }
    // Reached by a failed read, malformed JSON, or valid JSON that is not an object, such as an
    // array.
    unreadable_ = true;
}

std::filesystem::path FileUserDefaults::suitePath(std::string_view name) {
    return defaultPath().parent_path() / (std::string(name) + ".json");
}

bool UserDefaults::removeSuite(std::string_view name) {
    // A name that is not one file name opens no suite.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    std::error_code error;
    std::filesystem::remove(FileUserDefaults::suitePath(name), error);
    // Removing a file that does not exist sets no error, so an absent suite counts as removed.
    return !error;
}

std::filesystem::path FileUserDefaults::defaultPath() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the root folder.
    const std::filesystem::path folder = home != nullptr && *home != '\0' ? home : "/";
    return folder / "Library" / "Preferences" / "kavri-user-defaults.json";
}

std::optional<nlohmann::json> FileUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

void FileUserDefaults::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    // Saving under the same lock keeps the file writes in the order of the changes.
    save();
}

void FileUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // An unknown key causes no write.
    if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
        save();
    }
}

// Under mutex_. A failed write leaves the value in memory for this run.
void FileUserDefaults::save() {
    std::error_code error;
    // The first save moves the unreadable file aside so that its content is not overwritten.
    // Clearing the flag keeps later saves from moving the good file that replaces it.
    if (unreadable_) {
        std::filesystem::rename(path_, std::filesystem::path(path_.string() + ".unreadable"), error);
        unreadable_ = false;
    }
    std::filesystem::create_directories(path_.parent_path(), error);
    try {
        // Mode 0600 limits the file to its owner.
        writeFileAtomically(path_, values_.dump(2), 0600);
    } catch (const std::system_error&) {
        // Defaults are best effort, as the platform's are; the caller goes on with memory.
    }
}

}  // namespace kavri
