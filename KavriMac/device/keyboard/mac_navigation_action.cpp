/*
 * Looks up each navigation action in one table of identifiers, titles and key codes, and builds
 * the key messages that play it. Finding an action by title searches the same table.
 */
#include "KavriMac/device/keyboard/mac_navigation_action.hpp"

#include "KavriMac/wire/control.hpp"

#include <cstdint>

namespace kavri {
namespace {

struct ActionInfo {
    std::string_view identifier;
    std::string_view title;
    // Pressed with Control, or alone for Show Desktop.
    std::uint16_t key;
};

constexpr std::uint16_t controlKey = 59;
constexpr std::uint16_t f11Key = 103;

// Rows must keep the enum's order, because info uses the action's value as the index:
// missionControl is 2 and so takes key 126.
constexpr ActionInfo infos[] = {
    {"previousDesktop", "이전 데스크톱", 123},
    {"nextDesktop", "다음 데스크톱", 124},
    {"missionControl", "Mission Control", 126},
    {"appExpose", "앱 Exposé", 125},
    {"showDesktop", "데스크톱 보기", f11Key},
};

const ActionInfo& info(MacNavigationAction action) { return infos[static_cast<std::size_t>(action)]; }

}  // namespace

std::string_view toString(MacNavigationAction action) { return info(action).title; }

std::optional<MacNavigationAction> macNavigationActionFromString(std::string_view title) {
    for (MacNavigationAction action : allMacNavigationActions) {
        if (info(action).title == title) return action;
    }
    return std::nullopt;
}

std::string_view identifier(MacNavigationAction action) { return info(action).identifier; }

std::vector<Control> controls(MacNavigationAction action) {
    const std::uint16_t key = info(action).key;
    if (action == MacNavigationAction::showDesktop) return {Control::key(key, true), Control::key(key, false)};
    // Control encloses the key, so Mission Control gives 59 down, 126 down, 126 up, 59 up.
    return {Control::key(controlKey, true), Control::key(key, true), Control::key(key, false),
            Control::key(controlKey, false)};
}

}  // namespace kavri
