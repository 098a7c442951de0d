#pragma once

#include "KavriMac/mesh/auto_launch_store.hpp"

#include <string>
#include <variant>

namespace kavri {

// What the login-item helper learns: it has started (at login or again within one login), or
// the application has ended.
struct HelperEvent {
    struct Started {
        std::string login;  // the helper's text for one login session
        bool appRunning = false;
        bool operator==(const Started&) const = default;
    };
    struct AppExited {
        bool operator==(const AppExited&) const = default;
    };

    std::variant<Started, AppExited> value;

    static HelperEvent started(std::string login, bool appRunning) { return {Started{std::move(login), appRunning}}; }
    static HelperEvent appExited() { return {AppExited{}}; }
    bool operator==(const HelperEvent&) const = default;
};

enum class HelperAction { openApp, standby, stayIdle };

// The helper's rule, fixed here by the application: open at login when asked, reopen after an
// unclean exit at most `relaunchLimit` times within `relaunchWindow`, else fall back to standby
// when asked for, else stay idle.
struct AutoLaunchPolicy {
    static constexpr double relaunchWindow = 300;
    static constexpr std::size_t relaunchLimit = 3;

    // Updates `memory` in place; the caller saves it.
    static HelperAction decide(const HelperEvent& event, const AutoLaunchSettings& settings, AutoLaunchMemory& memory,
                               CalendarDate now);
};

}  // namespace kavri
