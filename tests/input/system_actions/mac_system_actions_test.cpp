/*
 * Drives system actions over three queues that run only when a test says so: `main` carries the
 * apps action, `worker` the notification centre search and `limit` the time limit. By choosing
 * which queue runs or advances, a test fixes the order of start, report, cancel and time-out. Each
 * completion is recorded with its generation, so a missing, doubled or stale one shows in
 * `outcomes`. The first fixture covers this life cycle and the opening of the launcher; the second
 * builds an accessibility tree and checks which element gets pressed.
 */
#include "KavriMac/input/mac_system_actions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/manual_queue.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {
namespace {

using Policy = RunningApplication::ActivationPolicy;

// One call of a completion. The defaulted comparison lets a test match the whole list, and with it
// the number and order of calls.
struct Outcome {
    bool success;
    std::int64_t generation;
    bool operator==(const Outcome&) const = default;
};

class MacSystemActionsTest : public ::testing::Test {
protected:
    void SetUp() override { resetMac(); }
    void TearDown() override { resetMac(); }

    static void resetMac() {
        SimulatedEvents::shared().reset();
        SimulatedAccessibility::shared().reset();
        SimulatedWorkspace::shared().reset();
    }

    MacSystemActions::Completion record() {
        return [this](bool success, std::int64_t generation) { outcomes.push_back({success, generation}); };
    }

    // Actions whose apps report is kept for the test to give.
    std::unique_ptr<MacSystemActions> heldApps() {
        // The apps action only stores its report, so it stays in flight until the test calls the
        // report or the limit passes. `toggled` and `permitted` are read at call time.
        return std::make_unique<MacSystemActions>(
            main, worker, limit, [this](MacSystemActions::Report report) { appsReports.push_back(std::move(report)); },
            [this](const MacSystemActions::Allowed&) { return toggled; }, [this] { return permitted; });
    }

    // Leaves out the injected functions, so the built-in behaviour runs against the simulators.
    std::unique_ptr<MacSystemActions> defaults() {
        return std::make_unique<MacSystemActions>(main, worker, limit);
    }

    // Running `limit` does not make the time limit expire: after `runAll` in the second-submit
    // test the apps action can still report success. Use `advance` to reach the limit.
    void runAll() {
        main.run();
        worker.run();
        limit.run();
    }

    ManualQueue main;
    ManualQueue worker;
    ManualQueue limit;
    bool permitted = true;
    bool toggled = true;
    std::vector<MacSystemActions::Report> appsReports;
    std::vector<Outcome> outcomes;
};

TEST_F(MacSystemActionsTest, AppsRunsOnTheMainQueueAndReportsOnce) {
    auto actions = heldApps();
    actions->submit(Control::SystemAction::apps, record());
    // Shows that the action was not queued on the worker; the report appears only once `main`
    // runs.
    worker.run();
    EXPECT_TRUE(appsReports.empty());
    main.run();
    ASSERT_EQ(appsReports.size(), 1u);
    appsReports[0](true);
    // Neither a second report nor the passing of the limit may add another outcome.
    appsReports[0](false);
    limit.advance(2);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{true, 0}}));
}

TEST_F(MacSystemActionsTest, SecondSubmitWhileInFlightFailsAtOnce) {
    auto actions = heldApps();
    actions->submit(Control::SystemAction::apps, record());
    actions->submit(Control::SystemAction::notificationCenter, record());
    // The refusal arrives inside `submit`, before a queue has run, and leaves the first action in
    // flight to succeed later.
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, 0}}));
    runAll();
    appsReports.at(0)(true);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, 0}, {true, 0}}));
}

TEST_F(MacSystemActionsTest, CancelSilencesTheActionAndAdvancesTheGeneration) {
    auto actions = heldApps();
    actions->submit(Control::SystemAction::apps, record());
    main.run();
    // Cancelling moves the generation from 0 to 1 and frees the place for another action. The old
    // report and the old limit must then stay silent, and the next outcome carries generation 1.
    actions->cancel();
    EXPECT_FALSE(actions->isCurrent(0));
    EXPECT_TRUE(actions->isCurrent(1));
    appsReports.at(0)(true);
    limit.advance(2);
    EXPECT_TRUE(outcomes.empty());

    actions->submit(Control::SystemAction::notificationCenter, record());
    runAll();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{true, 1}}));
}

TEST_F(MacSystemActionsTest, CancelBeforeTheActionStartsRunsNothing) {
    int toggles = 0;
    MacSystemActions actions(
        main, worker, limit, [](MacSystemActions::Report) { ADD_FAILURE() << "apps ran"; },
        [&](const MacSystemActions::Allowed&) { return ++toggles > 0; }, [] { return true; });
    actions.submit(Control::SystemAction::notificationCenter, record());
    // The toggle is queued but not started at this point. Running all queues afterwards must
    // neither call it nor complete it.
    actions.cancel();
    runAll();
    EXPECT_EQ(toggles, 0);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(MacSystemActionsTest, SlowAppsCompletesFalseAtTheLimitAndIgnoresItsLateReport) {
    auto actions = heldApps();
    actions->submit(Control::SystemAction::apps, record());
    main.run();
    // The limit is 1.2 seconds: nothing happens at 1.19, and the further 0.01 completes the action
    // with false.
    limit.advance(1.19);
    EXPECT_TRUE(outcomes.empty());
    limit.advance(0.01);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, 0}}));
    appsReports.at(0)(true);
    EXPECT_EQ(outcomes.size(), 1u);
    // Unlike `cancel`, running into the limit leaves the generation as it was.
    EXPECT_TRUE(actions->isCurrent(0));

    // The next action may start.
    actions->submit(Control::SystemAction::notificationCenter, record());
    worker.run();
    EXPECT_EQ(outcomes.back(), (Outcome{true, 0}));
}

TEST_F(MacSystemActionsTest, SlowNotificationSearchCompletesFalseAtTheLimit) {
    // Starts as true so that the test fails if the toggle function never runs.
    bool allowedAfterLimit = true;
    MacSystemActions actions(
        main, worker, limit, [](MacSystemActions::Report) {},
        [&](const MacSystemActions::Allowed& allowed) {
            // Advancing here lets the limit strike while the worker is still inside the search.
            // `allowed` must then turn false, and the true returned afterwards comes too late to
            // count.
            limit.advance(1.2);  // the search outlasts the limit
            allowedAfterLimit = allowed();
            return true;
        },
        [] { return true; });
    actions.submit(Control::SystemAction::notificationCenter, record());
    worker.run();
    EXPECT_FALSE(allowedAfterLimit);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, 0}}));
}

TEST_F(MacSystemActionsTest, WithoutPermissionBothActionsFail) {
    // The launcher is registered so that its absence cannot be the reason for the failure.
    SimulatedWorkspace::shared().setApplicationURL("com.apple.launchpad.launcher", "file:///System/Applications/Launchpad.app/");
    SimulatedEvents::shared().setTrusted(false);
    auto actions = defaults();
    actions->submit(Control::SystemAction::apps, record());
    // The first action has to finish before the second is submitted, or the second could fail
    // merely because one was in flight.
    runAll();
    actions->submit(Control::SystemAction::notificationCenter, record());
    runAll();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, 0}, {false, 0}}));
    EXPECT_TRUE(SimulatedWorkspace::shared().openRequests().empty());
}

TEST_F(MacSystemActionsTest, AppsOpensTheLauncherOfTheSystem) {
    auto& workspace = SimulatedWorkspace::shared();
    struct Row {
        int version;
        std::optional<std::string> url;
        std::string application;
    };
    for (const Row& row : {Row{15, std::nullopt, "file:///System/Applications/Launchpad.app/"},
                           Row{26, "spotlight://apps", "file:///System/Applications/Spotlight.app/"}}) {
        SCOPED_TRACE(row.version);
        // Clears the open requests of the row before, since exactly one is expected. It has to
        // come before the version and the application URLs are set, as it resets the same
        // workspace.
        resetMac();
        outcomes.clear();
        workspace.setOperatingSystemMajorVersion(row.version);
        workspace.setApplicationURL("com.apple.launchpad.launcher", "file:///System/Applications/Launchpad.app/");
        workspace.setApplicationURL("com.apple.Spotlight", "file:///System/Applications/Spotlight.app/");
        auto actions = defaults();
        actions->submit(Control::SystemAction::apps, record());
        main.run();
        auto requests = workspace.openRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].url, row.url);
        EXPECT_EQ(requests[0].applicationURL, row.application);
        EXPECT_TRUE(requests[0].configuration.activates);
        EXPECT_EQ(outcomes, (std::vector<Outcome>{{true, 0}}));
    }
}

TEST_F(MacSystemActionsTest, AppsFailsWithoutTheLauncherOrWhenOpeningFails) {
    auto& workspace = SimulatedWorkspace::shared();
    auto actions = defaults();
    actions->submit(Control::SystemAction::apps, record());
    main.run();
    workspace.setApplicationURL("com.apple.launchpad.launcher", "file:///System/Applications/Launchpad.app/");
    workspace.setAnswer(SimulatedWorkspace::Answer::fail);
    actions->submit(Control::SystemAction::apps, record());
    main.run();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, 0}, {false, 0}}));
    // Two failures but one request: without a registered launcher nothing is opened, and only the
    // second attempt gets as far as asking the workspace.
    EXPECT_EQ(workspace.openRequests().size(), 1u);
}

TEST_F(MacSystemActionsTest, ObjectGoneBeforeTheActionReportsNothing) {
    auto actions = heldApps();
    actions->submit(Control::SystemAction::apps, record());
    main.run();
    // The stored report and the limit queue outlive the object. Using either afterwards must be
    // harmless and must not call the completion.
    actions.reset();
    appsReports.at(0)(true);
    limit.advance(2);
    EXPECT_TRUE(outcomes.empty());
}

// A menu bar of the clock's owner: the bar, a few items, and the clock where the test puts it.
class NotificationCenterTest : public MacSystemActionsTest {
protected:
    // The base set-up resets the simulators, so it must run before the tree is built. Process 300
    // stands for Control Center, and its bar hangs under `AXExtrasMenuBar`.
    void SetUp() override {
        MacSystemActionsTest::SetUp();
        SimulatedWorkspace::shared().setApplications({{300, "com.apple.controlcenter", Policy::accessory}});
        root = ax().addApplication(300);
        bar = ax().addElement(300);
        ax().setAttribute(root, "AXExtrasMenuBar", bar);
    }

    static SimulatedAccessibility& ax() { return SimulatedAccessibility::shared(); }

    AXElement item(const std::string& identifier, const std::string& role, std::vector<AXElement> children = {}) {
        AXElement element = ax().addElement(300);
        ax().setAttribute(element, "AXIdentifier", identifier);
        ax().setAttribute(element, "AXRole", role);
        ax().setAttribute(element, "AXChildren", std::move(children));
        // Every item can be pressed, so pressing a wrong one is not stopped here but shows up in
        // `pressed`.
        ax().setActions(element, {"AXPress"});
        return element;
    }

    std::vector<AXElement> pressed() const {
        std::vector<AXElement> elements;
        for (const auto& request : ax().requests()) {
            if (request.kind == SimulatedAccessibility::Request::Kind::perform) elements.push_back(request.element);
        }
        return elements;
    }

    // Uses a new object for each call and runs only the worker, where the search takes place. The
    // size check tells a completion with false from no completion at all; both return false.
    bool toggle() {
        outcomes.clear();
        auto actions = defaults();
        actions->submit(Control::SystemAction::notificationCenter, record());
        worker.run();
        EXPECT_EQ(outcomes.size(), 1u);
        return !outcomes.empty() && outcomes[0].success;
    }

    AXElement root;
    AXElement bar;
};

TEST_F(NotificationCenterTest, PressesTheClockItem) {
    AXElement clock = item("com.apple.menuextra.clock", "AXMenuBarItem");
    ax().setAttribute(bar, "AXChildren", std::vector<AXElement>{item("com.apple.menuextra.wifi", "AXMenuBarItem"), clock});
    EXPECT_TRUE(toggle());
    EXPECT_EQ(pressed(), std::vector<AXElement>{clock});
    for (const auto& request : ax().requests()) {
        if (request.kind == SimulatedAccessibility::Request::Kind::read) {
            // Each read of the tree must carry this short timeout.
            EXPECT_FLOAT_EQ(request.timeout, 0.1f);
        }
    }
}

TEST_F(NotificationCenterTest, ClockWithAnotherRoleIsSearchedBelow) {
    AXElement button = item("com.apple.menuextra.clock", "AXButton");
    // The group bears the clock's identifier and can be pressed, but its role rules it out. The
    // search has to go on into its children and press the button.
    AXElement group = item("com.apple.menuextra.clock", "AXGroup", {button});
    ax().setAttribute(bar, "AXChildren", std::vector<AXElement>{group});
    EXPECT_TRUE(toggle());
    EXPECT_EQ(pressed(), std::vector<AXElement>{button});
}

TEST_F(NotificationCenterTest, FailsWhenThePressFailsOrNothingIsFound) {
    AXElement clock = item("com.apple.menuextra.clock", "AXMenuBarItem");
    ax().setAttribute(bar, "AXChildren", std::vector<AXElement>{clock});
    ax().setActionResult(clock, "AXPress", AXErrorCode::failure);
    EXPECT_FALSE(toggle());

    ax().setAttribute(bar, "AXChildren", std::vector<AXElement>{item("com.apple.menuextra.battery", "AXMenuBarItem")});
    EXPECT_FALSE(toggle());
}

TEST_F(NotificationCenterTest, ClockTooDeepIsNotReached) {
    AXElement clock = item("com.apple.menuextra.clock", "AXMenuBarItem");
    AXElement level = clock;
    // Wraps the clock in four groups from the inside out. The outermost is a child of the bar at
    // depth 1, the innermost is at depth 4, and so the clock is at depth 5.
    for (int depth = 4; depth >= 1; --depth) level = item("group", "AXGroup", {level});
    ax().setAttribute(bar, "AXChildren", std::vector<AXElement>{level});  // the clock at depth 5
    EXPECT_FALSE(toggle());
}

TEST_F(NotificationCenterTest, UnansweringMenuBarFailsAtOnce) {
    // The same bar, with a clock that could be pressed, is also reachable through `AXMenuBar`. As
    // the read of `AXExtrasMenuBar` ends in `cannotComplete`, the search must give up and not try
    // this second way.
    ax().setAttribute(root, "AXMenuBar", bar);
    ax().setAttribute(bar, "AXChildren", std::vector<AXElement>{item("com.apple.menuextra.clock", "AXMenuBarItem")});
    ax().failRead(root, "AXExtrasMenuBar", AXErrorCode::cannotComplete);
    EXPECT_FALSE(toggle());
    EXPECT_TRUE(pressed().empty());
}

TEST_F(NotificationCenterTest, SystemUiServerIsAskedAfterControlCenter) {
    SimulatedWorkspace::shared().setApplications({{301, "com.apple.systemuiserver", Policy::accessory}});
    AXElement server = ax().addApplication(301);
    AXElement serverBar = ax().addElement(301);
    AXElement clock = ax().addElement(301);
    // This server has no `AXExtrasMenuBar`, so the clock is found through `AXMenuBar`. A missing
    // attribute thus lets the search go on, while an unanswered read ends it.
    ax().setAttribute(server, "AXMenuBar", serverBar);
    ax().setAttribute(serverBar, "AXChildren", std::vector<AXElement>{clock});
    ax().setAttribute(clock, "AXIdentifier", std::string("com.apple.menuextra.clock"));
    ax().setAttribute(clock, "AXRole", std::string("AXMenuBarItem"));
    ax().setActions(clock, {"AXPress"});
    EXPECT_TRUE(toggle());
    EXPECT_EQ(pressed(), std::vector<AXElement>{clock});
}

}  // namespace
}  // namespace kavri
