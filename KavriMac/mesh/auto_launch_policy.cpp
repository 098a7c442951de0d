/*
 * Turns one helper event into an action. The first start within a login follows the options alone;
 * a later start and an exit of the application share afterExit(), which limits relaunches through
 * the times in `memory`.
 */
#include "KavriMac/mesh/auto_launch_policy.hpp"

#include <algorithm>

namespace kavri {
namespace {

HelperAction fallback(const AutoLaunchSettings& settings) {
    return settings.standby.value_or(false) ? HelperAction::standby : HelperAction::stayIdle;
}

HelperAction afterExit(const AutoLaunchSettings& settings, AutoLaunchMemory& memory, CalendarDate now) {
    if (!settings.openAtLogin || settings.cleanQuit) return fallback(settings);
    // With relaunches at 0, 100 and 200, an exit at 250 finds three and falls back; at 300 the
    // first is dropped and the application opens again.
    std::erase_if(memory.relaunches,
                  [&](CalendarDate at) { return now.secondsSince(at) >= AutoLaunchPolicy::relaunchWindow; });
    if (memory.relaunches.size() >= AutoLaunchPolicy::relaunchLimit) return fallback(settings);
    memory.relaunches.push_back(now);
    return HelperAction::openApp;
}

}  // namespace

HelperAction AutoLaunchPolicy::decide(const HelperEvent& event, const AutoLaunchSettings& settings,
                                      AutoLaunchMemory& memory, CalendarDate now) {
    const auto* started = std::get_if<HelperEvent::Started>(&event.value);
    if (started == nullptr) return afterExit(settings, memory, now);
    if (memory.handledLogin != started->login) {
        // Marked even when the application already runs, so a helper restarted in this login is
        // not taken for a new login.
        memory.handledLogin = started->login;
        if (started->appRunning) return HelperAction::stayIdle;
        return settings.openAtLogin ? HelperAction::openApp : fallback(settings);
    }
    if (started->appRunning) return HelperAction::stayIdle;
    return afterExit(settings, memory, now);
}

}  // namespace kavri
