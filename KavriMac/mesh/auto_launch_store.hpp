#pragma once

#include "core/calendar_date.hpp"
#include "KavriMac/mesh/tailnet_lock.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// The login-item options and the clean-quit mark ("auto-launch.json").
struct AutoLaunchSettings {
    bool openAtLogin = false;
    bool cleanQuit = true;
    std::optional<bool> standby;

    bool operator==(const AutoLaunchSettings&) const = default;
};

// The login-item helper's own memory ("auto-launch-helper.json").
struct AutoLaunchMemory {
    std::optional<std::string> handledLogin;
    std::vector<CalendarDate> relaunches;

    bool operator==(const AutoLaunchMemory&) const = default;
};

// The names the helper's standby node runs under ("standby-node.json").
struct StandbyNode {
    std::string hostname;
    std::string name;

    bool operator==(const StandbyNode&) const = default;
};

// The folder that the application and its login-item helper share: three small JSON records, the
// node lock and the node's state folder. Reads fall back to defaults and writes fail silently: a
// damaged file must never keep the application or the helper from starting.
class AutoLaunchStore {
public:
    static constexpr const char* settingsFile = "auto-launch.json";
    static constexpr const char* memoryFile = "auto-launch-helper.json";
    static constexpr const char* nodeFile = "standby-node.json";
    static constexpr const char* lockFile = "tailnet.lock";
    static constexpr const char* nodeStateFolder = "Tailscale";

    // ~/Library/Application Support/Trelmox under the user's home.
    static std::filesystem::path defaultFolder();

    explicit AutoLaunchStore(std::filesystem::path folder = defaultFolder()) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    AutoLaunchSettings settings() const;
    void save(const AutoLaunchSettings& settings) const;
    AutoLaunchMemory memory() const;
    void save(const AutoLaunchMemory& memory) const;
    std::optional<StandbyNode> node() const;
    void save(const StandbyNode& node) const;

    std::filesystem::path nodeState() const { return folder_ / nodeStateFolder; }
    // None while another holder (this process included) has the lock.
    std::unique_ptr<TailnetLock> lockNode() const { return TailnetLock::make(folder_ / lockFile); }

private:
    std::filesystem::path folder_;
};

}  // namespace kavri
