/*
 * Exercises when the model hosts and when it stops, on real loopback sockets and virtual clocks.
 * Each test stores a pairing record before it builds the model, then signs the node in and waits
 * for the listener, since hosting needs both a signed-in node and the permission to record the
 * screen. What the model decides within a call is checked right after it, while what passes
 * through sockets is awaited with runUntil.
 */
#include "tests/app/host_model_fixture.hpp"

#include <gmock/gmock.h>

namespace kavri::testing {
namespace {

TEST_F(HostModelTest, HostingWaitsForTheNodeAndScreenRecording) {
    storeRecord();
    screen().setScreenCaptureAllowed(false);
    SimulatedEvents::shared().setTrusted(false);
    makeModel();
    advance(4);
    EXPECT_FALSE(model->running()) << "the node asks for a sign-in";
    EXPECT_EQ(model->status(), ModelText::preparing);

    signInNode();
    advance(4);
    EXPECT_FALSE(model->running()) << "screen recording is denied";
    EXPECT_TRUE(model->signedInForUI());

    screen().setScreenCaptureAllowed(true);
    // The clocks stand at 4 + 2.5 + 4 = 10.5 s here, 2.5 s of them spent in signInNode. The next
    // quarter second must pass without a reading of the permission, and the full 2 s must contain
    // one.
    advance(0.25);
    EXPECT_FALSE(model->running()) << "the permission is read at the next tick";
    advance(1.75);
    EXPECT_TRUE(model->screenAllowed());
    EXPECT_TRUE(model->running()) << "Accessibility is no condition";
    EXPECT_FALSE(model->inputAllowed());
    ASSERT_TRUE(runUntil([&] { return listening(); }));
}

TEST_F(HostModelTest, HostingStartsOnceHoweverManyTicksAndStatusesArrive) {
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(model->running());
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    auto& seated = device();
    ASSERT_TRUE(runUntil([&] { return seated.isReady(); }));
    seated.hello(TestDevice::identity(randomUuid(), DeviceKind::iPad) + ";input-only-v1");
    ASSERT_TRUE(runUntil([&] { return model->connected(); }));

    // The 6 s pass as 24 steps of 0.25 s with every queue driven after each, so a tick that
    // started hosting again would close the seated device.
    advance(6);
    EXPECT_FALSE(seated.isClosed()) << "no restart dropped the device";
    EXPECT_TRUE(model->connected());
    EXPECT_TRUE(model->running());
}

TEST_F(HostModelTest, RetryStopsTheListenerAndStartsItAgain) {
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    auto& first = device();
    ASSERT_TRUE(runUntil([&] { return first.isReady(); }));

    screen().setScreenCaptureAllowed(false);
    // No queue runs between this call and the checks below, so retry itself must read the
    // permission and end hosting. The device sees the close only once the sockets run.
    model->retry();
    EXPECT_FALSE(model->running()) << "the permission is read again at once";
    EXPECT_FALSE(model->screenAllowed());
    ASSERT_TRUE(runUntil([&] { return first.isClosed(); }));
    EXPECT_EQ(model->status(), ModelText::stopped);

    screen().setScreenCaptureAllowed(true);
    model->retry();
    EXPECT_TRUE(model->running()) << "running again at the end of the call";
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    auto& second = device();
    EXPECT_TRUE(runUntil([&] { return second.isReady(); }));
}

TEST_F(HostModelTest, StopEndsHostingAndTheNode) {
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    model->quit();
    // Termination is requested within quit itself, before any queue runs.
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(model->running());
    drive();
    EXPECT_EQ(model->status(), ModelText::stopped);
    advance(4);
    EXPECT_FALSE(model->running()) << "a stopped node publishes nothing that starts hosting";
}

// The session learns the pointer height from the system's arrow cursor.
TEST_F(HostModelTest, CursorReportsCarryTheArrowCursorsHeight) {
    // The sides differ, so a report carrying the width would show 17 instead of 30.
    SimulatedComputer::shared().setArrowCursorSize({17, 30});
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    auto& drawing = device();
    ASSERT_TRUE(runUntil([&] { return drawing.isReady(); }));
    drawing.hello(TestDevice::identity(randomUuid(), DeviceKind::iPad), std::nullopt, "cursor-v1");
    ASSERT_TRUE(runUntil([&] { return !drawing.received(Control::Kind::cursor).empty(); }));
    EXPECT_EQ(drawing.received(Control::Kind::cursor).front().pointerHeight, 30);
}

// Every session asks the model's display selection which display to capture.
TEST_F(HostModelTest, SessionsAskTheDisplaySelection) {
    std::vector<HostDisplayRequest> requests;
    // environment() passes this function on while the model is built, so it must be set before
    // makeModel.
    selection = [&](const HostDisplayRequest& request) {
        requests.push_back(request);
        return HostDisplaySelection{nullptr, {RemoteDisplayMode::mirror, RemoteDisplayStatus::ready}};
    };
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    auto& pad = device();
    ASSERT_TRUE(runUntil([&] { return pad.isReady(); }));
    pad.hello(TestDevice::identity(randomUuid(), DeviceKind::iPad) + ";resolution-v3=1180x820");
    ASSERT_TRUE(runUntil([&] { return !requests.empty(); }));
    EXPECT_EQ(requests.front().width, 1180);
    EXPECT_EQ(requests.front().height, 820);
}

}  // namespace
}  // namespace kavri::testing
