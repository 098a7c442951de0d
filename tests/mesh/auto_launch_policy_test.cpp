/*
 * Pins down what the helper does when it starts or when the application exits. decide() takes the
 * event, the saved settings, a memory it updates in place and the current time in seconds, and
 * returns one action. A login id not handled before follows the login rule; the same id again is
 * judged like an exit, where an unclean quit reopens the application until a limit is reached.
 * Passing the time in keeps the tests independent of the clock.
 */
#include "KavriMac/mesh/auto_launch_policy.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

constexpr auto openApp = HelperAction::openApp;
constexpr auto standby = HelperAction::standby;
constexpr auto stayIdle = HelperAction::stayIdle;

AutoLaunchSettings settings(bool openAtLogin, bool cleanQuit, std::optional<bool> standby) {
    return {openAtLogin, cleanQuit, standby};
}

TEST(AutoLaunchPolicy, StartAtLogin) {
    struct Case {
        const char* name;
        AutoLaunchSettings settings;
        bool appRunning;
        HelperAction expected;
    } cases[] = {
        {"open at login", settings(true, true, std::nullopt), false, openApp},
        {"only standby", settings(false, true, true), false, standby},
        {"neither", settings(false, true, std::nullopt), false, stayIdle},
        {"standby false", settings(false, false, false), false, stayIdle},
        {"already running", settings(true, false, true), true, stayIdle},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The remembered login differs from login-2, so each row is a first start in its login:
        // the new id is recorded, and opening the application does not count as a relaunch.
        AutoLaunchMemory memory{"earlier", {}};
        EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::started("login-2", row.appRunning), row.settings, memory, {1000}),
                  row.expected);
        EXPECT_EQ(memory.handledLogin, "login-2");
        EXPECT_TRUE(memory.relaunches.empty());
    }
}

TEST(AutoLaunchPolicy, StartAgainWithinOneLoginFollowsTheExitRule) {
    AutoLaunchMemory memory{"login-1", {}};
    auto unclean = settings(true, false, true);
    // With the application running there is nothing to reopen, so nothing is recorded. The next
    // call finds it gone after an unclean quit and records 1000.
    EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::started("login-1", true), unclean, memory, {1000}), stayIdle);
    EXPECT_TRUE(memory.relaunches.empty());
    EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::started("login-1", false), unclean, memory, {1000}), openApp);
    EXPECT_EQ(memory.relaunches, std::vector<CalendarDate>{{1000}});
    EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::started("login-1", false), settings(true, true, true), memory, {1001}),
              standby);
}

TEST(AutoLaunchPolicy, ExitsFallBackUnlessUncleanWithOpenAtLogin) {
    struct Case {
        const char* name;
        AutoLaunchSettings settings;
        HelperAction expected;
    } cases[] = {
        {"clean quit, standby", settings(true, true, true), standby},
        {"clean quit", settings(true, true, std::nullopt), stayIdle},
        {"unclean, open-at-login off, standby", settings(false, false, true), standby},
        {"unclean, open-at-login off", settings(false, false, std::nullopt), stayIdle},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The earlier relaunch at 900 shows that falling back leaves the list alone, neither
        // adding 1000 nor dropping 900.
        AutoLaunchMemory memory{"login", {{900}}};
        EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::appExited(), row.settings, memory, {1000}), row.expected);
        EXPECT_EQ(memory.relaunches, std::vector<CalendarDate>{{900}});
    }
}

// Three unclean exits open the application, the fourth within 300 s falls back, and one 300 s
// after the oldest recorded relaunch opens it again.
TEST(AutoLaunchPolicy, RelaunchesAreLimitedWithinTheWindow) {
    // The steps share one memory. At 1299.9 the entry 1000 is 299.9 s old, so three still count
    // and nothing is added. At 1300 it is exactly 300 s old and drops out, leaving two, so the
    // application opens and 1300 is recorded. At 1700 the youngest entry is 400 s old, so the list
    // starts afresh.
    struct Step {
        double at;
        HelperAction expected;
        std::vector<CalendarDate> relaunches;
    } steps[] = {
        {1000, openApp, {{1000}}},
        {1100, openApp, {{1000}, {1100}}},
        {1200, openApp, {{1000}, {1100}, {1200}}},
        {1299.9, standby, {{1000}, {1100}, {1200}}},
        {1299.99, standby, {{1000}, {1100}, {1200}}},
        {1300, openApp, {{1100}, {1200}, {1300}}},
        {1301, standby, {{1100}, {1200}, {1300}}},
        {1700, openApp, {{1700}}},
    };
    auto unclean = settings(true, false, true);
    AutoLaunchMemory memory{"login", {}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::appExited(), unclean, memory, {step.at}), step.expected);
        EXPECT_EQ(memory.relaunches, step.relaunches);
    }
}

TEST(AutoLaunchPolicy, FutureRelaunchesCountAndFallBackIsIdleWithoutStandby) {
    // Entries ahead of the current time 1000, as after a clock set back, have a negative age; they
    // are kept and fill the limit of three.
    AutoLaunchMemory memory{"login", {{5000}, {5001}, {5002}}};
    EXPECT_EQ(AutoLaunchPolicy::decide(HelperEvent::appExited(), settings(true, false, std::nullopt), memory, {1000}),
              stayIdle);
    EXPECT_EQ(memory.relaunches.size(), 3u);
}

TEST(HelperEvent, Equality) {
    EXPECT_EQ(HelperEvent::started("a", true), HelperEvent::started("a", true));
    EXPECT_NE(HelperEvent::started("a", true), HelperEvent::started("a", false));
    EXPECT_NE(HelperEvent::started("a", true), HelperEvent::started("b", true));
    EXPECT_NE(HelperEvent::started("a", false), HelperEvent::appExited());
    EXPECT_EQ(HelperEvent::appExited(), HelperEvent::appExited());
}

}  // namespace
}  // namespace kavri
