#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavri {

// The user's defaults: values by key, as the system code reads and writes them. Calls are
// synchronous and safe from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or none.
    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    virtual void set(std::string_view key, nlohmann::json value) = 0;
    virtual void remove(std::string_view key) = 0;

    // True for a stored true or a non-zero number; false for anything else or nothing.
    bool boolean(std::string_view key) const;
    void setBoolean(std::string_view key, bool value) { set(key, value); }
    std::optional<std::string> string(std::string_view key) const;

    // The process's defaults: a JSON file under the home folder unless replaced.
    static UserDefaults& standard();
    // Removes the whole persistent domain of the suite `name`; false when it could not be opened.
    static bool removeSuite(std::string_view name);
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
};

// Defaults in memory, for tests.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(std::string_view key) const override;
    void set(std::string_view key, nlohmann::json value) override;
    void remove(std::string_view key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
};

// Defaults in one JSON object file, rewritten atomically (mode 0600) on every change. Anything at
// the path that cannot be read as an object (a link, FIFO or directory, a file over
// `maximumFileBytes`, JSON nested too deeply) is moved aside as "<name>.unreadable" before the
// first write, so nothing it held is lost.
class FileUserDefaults final : public UserDefaults {
public:
    static constexpr std::size_t maximumFileBytes = 4 << 20;

    explicit FileUserDefaults(std::filesystem::path path);

    // ~/Library/Preferences/kavri-user-defaults.json
    static std::filesystem::path defaultPath();
    // The file of the suite `name`, beside the standard one.
    static std::filesystem::path suitePath(std::string_view name);

    std::optional<nlohmann::json> value(std::string_view key) const override;
    void set(std::string_view key, nlohmann::json value) override;
    void remove(std::string_view key) override;

private:
    void save();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool unreadable_ = false;
};

}  // namespace kavri
