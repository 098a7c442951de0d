#pragma once

#include "KavriMac/wire/control.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

// The Mac navigation actions the device offers, each played as the Mac's standard shortcut.
// The raw value of an action is its title.
enum class MacNavigationAction { previousDesktop, nextDesktop, missionControl, appExpose, showDesktop };

inline constexpr std::array<MacNavigationAction, 5> allMacNavigationActions{
    MacNavigationAction::previousDesktop, MacNavigationAction::nextDesktop, MacNavigationAction::missionControl,
    MacNavigationAction::appExpose, MacNavigationAction::showDesktop};

// The title shown to the user.
std::string_view toString(MacNavigationAction action);
// The action whose title is exactly `title`.
std::optional<MacNavigationAction> macNavigationActionFromString(std::string_view title);
std::string_view identifier(MacNavigationAction action);
std::vector<Control> controls(MacNavigationAction action);

}  // namespace kavri
