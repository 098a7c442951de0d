/*
 * Sets up the simulated workspace, calls it as the program would, and reads back what it answered
 * and recorded. Some checks read through Workspace::shared() what was set on
 * SimulatedWorkspace::shared(), so both must reach the same state. Opening something answers
 * through a callback, and the answer mode decides whether that succeeds, fails or waits for the
 * test.
 */
#include "platform/workspace/workspace.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Policy = RunningApplication::ActivationPolicy;

class SimulatedWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override { workspace.reset(); }
    void TearDown() override { workspace.reset(); }

    SimulatedWorkspace& workspace = SimulatedWorkspace::shared();
};

TEST_F(SimulatedWorkspaceTest, FrontmostAndRunningApplications) {
    // Two applications share an identifier and one has none, so the lookup below must return both
    // matches, in the order given, and cope with the missing one.
    workspace.setApplications({{10, "com.apple.controlcenter", Policy::accessory},
                               {11, "com.example.editor", Policy::regular},
                               {12, "com.apple.controlcenter", Policy::accessory},
                               {13, std::nullopt, Policy::prohibited}});
    EXPECT_FALSE(workspace.frontmostApplication());
    workspace.setFrontmost(11);
    EXPECT_EQ(Workspace::shared().frontmostApplication()->bundleIdentifier, "com.example.editor");
    // No application has process 99, so there is no frontmost one, and 11 does not linger from
    // before.
    workspace.setFrontmost(99);
    EXPECT_FALSE(workspace.frontmostApplication());

    auto centres = workspace.runningApplications("com.apple.controlcenter");
    ASSERT_EQ(centres.size(), 2u);
    EXPECT_EQ(centres[0].processIdentifier, 10);
    EXPECT_EQ(centres[1].processIdentifier, 12);
}

TEST_F(SimulatedWorkspaceTest, OpensRecordAndAnswer) {
    // The open call below names the application by its URL, yet the answer must carry this
    // identifier.
    workspace.setApplicationURL("com.apple.Spotlight", "file:///System/Applications/Spotlight.app/");
    EXPECT_EQ(workspace.urlForApplication("com.apple.Spotlight"), "file:///System/Applications/Spotlight.app/");
    EXPECT_FALSE(workspace.urlForApplication("com.apple.launchpad.launcher"));

    std::optional<RunningApplication> launched;
    // The callback has to run before open returns: the result is checked straight after, and the
    // lambda refers to a local.
    workspace.open("spotlight://apps", "file:///System/Applications/Spotlight.app/", {true},
                   [&](auto application, auto error) {
                       EXPECT_FALSE(error);
                       launched = application;
                   });
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->bundleIdentifier, "com.apple.Spotlight");

    workspace.setAnswer(SimulatedWorkspace::Answer::fail);
    std::optional<std::string> failure;
    workspace.openApplication("file:///nowhere/", {false}, [&](auto application, auto error) {
        EXPECT_FALSE(application);
        failure = error;
    });
    EXPECT_TRUE(failure);

    // A failed open is recorded like a successful one. Opening an application without an address
    // leaves the request's url empty.
    auto requests = workspace.openRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "spotlight://apps");
    EXPECT_EQ(requests[1].url, std::nullopt);
    EXPECT_FALSE(requests[1].configuration.activates);
}

TEST_F(SimulatedWorkspaceTest, HeldAnswersWaitForTheTest) {
    workspace.setAnswer(SimulatedWorkspace::Answer::hold);
    int calls = 0;
    workspace.openApplication("file:///a/", {}, [&](auto, auto) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(workspace.heldAnswers(), 1u);
    workspace.answerHeld(RunningApplication{1, std::nullopt, Policy::regular}, std::nullopt);
    // With no held answer left, this call must do nothing; a repeated callback would make the
    // count 2.
    workspace.answerHeld(RunningApplication{1, std::nullopt, Policy::regular}, std::nullopt);  // nothing left
    EXPECT_EQ(calls, 1);
}

TEST_F(SimulatedWorkspaceTest, OperatingSystemVersion) {
    // 15 is what a freshly reset workspace reports.
    EXPECT_EQ(workspace.operatingSystemMajorVersion(), 15);
    workspace.setOperatingSystemMajorVersion(26);
    EXPECT_EQ(Workspace::shared().operatingSystemMajorVersion(), 26);
}

}  // namespace
}  // namespace kavri
