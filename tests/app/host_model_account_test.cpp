/*
 * Exercises the model's account actions, signing in, signing out and asking for permissions,
 * against a simulated control server, workspace and clock. A typical test stores a record, builds
 * the model, calls one action and checks the flags that change at once. It then lets queued work
 * and time pass with drive or advance and checks what the completion, the time-out or a later
 * status changed. Trouble is injected at the control server, by damaging its file or editing its
 * node, so the model meets it through its ordinary calls.
 */
#include "tests/app/host_model_fixture.hpp"

#include "core/regular_file.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace kavri::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HostModelAccountTest : public HostModelTest {
protected:
    // The control server answers the next sign-in request without an address, as one that
    // cannot offer a sign-in just now.
    void withholdNextAddress() {
        plane->update(hostNode().keyHash, [](ControlPlane::Node& node) { node.pendingKeyHash = "no-such-key"; });
    }
    // The control server fails every call until restored.
    void breakControlPlane() {
        // The good contents are read before the file is truncated. A second break without a
        // restore in between would save the damaged text over them.
        saved = readRegularFile(root / "control/control.json", 1 << 20).bytes;
        std::ofstream(root / "control/control.json", std::ios::trunc) << "damaged";
    }
    // The unnamed stream is closed at the end of the statement, so the whole file is written
    // before the next call can read it.
    void restoreControlPlane() { std::ofstream(root / "control/control.json", std::ios::trunc) << saved; }

    std::vector<std::string> opened() const { return SimulatedWorkspace::shared().openedURLs(); }

    std::string saved;
};

// Calls signIn in its three states: nothing pending, a request pending, and an address known. Only
// the last opens a page.
TEST_F(HostModelAccountTest, SignInAsksOnceAndTheAddressSettlesIt) {
    storeRecord();
    makeModel();
    advance(0.5);
    model->signIn();
    EXPECT_TRUE(model->loginRequestPending());
    EXPECT_EQ(model->note(), ModelText::signingIn);
    model->signIn();  // no status in between: the request is still outstanding
    drive();
    ASSERT_TRUE(model->authURL());
    EXPECT_FALSE(model->loginRequestPending());
    EXPECT_TRUE(model->note().empty());
    EXPECT_THAT(opened(), IsEmpty()) << "the second call found the request pending";

    model->signIn();
    EXPECT_THAT(opened(), ElementsAre(*model->authURL())) << "with an address, signing in opens it";
    // Twelve seconds goes past the ten-second limit, so a time-out left running would have shown
    // its note by now.
    advance(12);
    EXPECT_TRUE(model->note().empty()) << "the time-out of a settled request does nothing";
    EXPECT_FALSE(model->loginRequestPending());
}

// Follows one model through two requests. The first times out and its late address clears the
// note; the second is settled by an address within the limit. Between them a node error sets the
// same note without any request.
TEST_F(HostModelAccountTest, ARequestWithoutAnAddressTimesOutAfterTenSeconds) {
    storeRecord();
    makeModel();
    advance(0.5);
    withholdNextAddress();
    model->signIn();
    drive();
    EXPECT_FALSE(model->authURL());
    // The control server fails for a while: the node's error leaves a pending request's note.
    breakControlPlane();
    advance(2);
    ASSERT_TRUE(network->lastStatus());
    // An absent error is read as an empty one, so both fail the check. It proves that the damage
    // was noticed before the note is examined.
    EXPECT_NE(network->lastStatus()->error.value_or(""), "");
    EXPECT_EQ(model->note(), ModelText::signingIn);
    restoreControlPlane();
    // The advances now add up to 2 + 7.75 = 9.75 s, just inside the limit. The next 0.25 s brings
    // them to exactly 10 s, where the request is given up.
    advance(7.75);
    EXPECT_TRUE(model->loginRequestPending());
    EXPECT_EQ(model->note(), ModelText::signingIn);
    advance(0.25);
    EXPECT_FALSE(model->loginRequestPending());
    EXPECT_EQ(model->note(), ModelText::couldNotPrepare);

    // An address that comes after the time-out still clears the note.
    plane->beginLogin(hostNode().keyHash);
    advance(2);
    ASSERT_TRUE(model->authURL());
    EXPECT_TRUE(model->note().empty());
    // Takes the address away again, so that the following error meets a model with neither an
    // address nor a pending request.
    plane->update(hostNode().keyHash, [](ControlPlane::Node& node) { node.authURL.clear(); });
    advance(2);
    ASSERT_FALSE(model->authURL());

    // With no request pending a node error shows the could-not-prepare note, which stays.
    breakControlPlane();
    advance(2);
    EXPECT_EQ(model->note(), ModelText::couldNotPrepare);
    restoreControlPlane();
    advance(2);
    // The status is healthy again, yet the note is unchanged: recovery alone does not clear it,
    // whereas an address does.
    EXPECT_EQ(model->networkState(), "NeedsLogin");
    EXPECT_EQ(model->note(), ModelText::couldNotPrepare);

    // The user tries again and the address comes 3 s after the request.
    withholdNextAddress();
    model->signIn();
    drive();
    EXPECT_EQ(model->note(), ModelText::signingIn);
    advance(1);
    plane->beginLogin(hostNode().keyHash);
    advance(2);
    ASSERT_TRUE(model->authURL());
    EXPECT_TRUE(model->note().empty());
    EXPECT_FALSE(model->loginRequestPending());
    // This is 1 + 2 + 10 = 13 s after the second request, beyond the point where its time-out
    // would have fired.
    advance(10);
    EXPECT_TRUE(model->note().empty()) << "the address already settled the request";
}

TEST_F(HostModelAccountTest, SignInWhileSignedInOpensTheDevicePage) {
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    // Building the model and signing the node in leave their own traces, so both records are
    // emptied to make the checks count this one call.
    changes.clear();
    SimulatedWorkspace::shared().reset();
    model->signIn();
    EXPECT_THAT(opened(), ElementsAre(ModelText::devicesPage));
    EXPECT_THAT(changes, IsEmpty());
    EXPECT_FALSE(model->loginRequestPending());
}

TEST_F(HostModelAccountTest, SignOutRunsItsFlagsInOrderAndHostingComesBack) {
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    // A connected device is needed as a witness: its closing later shows that sessions really
    // ended, beyond the running flag turning false.
    auto& seated = device();
    ASSERT_TRUE(runUntil([&] { return seated.isReady(); }));
    EXPECT_TRUE(model->signedInForUI());

    // The flags below change inside the call, before any queue has run, so the interface never
    // shows the old account while the sign-out is on its way.
    model->logoutFromTailnet();
    EXPECT_TRUE(model->switchingAccount());
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->connected());
    EXPECT_FALSE(model->authURL());
    EXPECT_FALSE(model->signedInForUI());
    model->logoutFromTailnet();  // outstanding: nothing more
    model->signIn();             // likewise
    EXPECT_THAT(opened(), IsEmpty());

    // The node's sign-out answers with a status asking for a sign-in, then the completion.
    drive();
    EXPECT_FALSE(model->switchingAccount());
    EXPECT_EQ(model->networkState(), "NeedsLogin");
    ASSERT_TRUE(model->authURL()) << "the signed-out node offers the next sign-in";
    EXPECT_EQ(model->note(), ModelText::signedOut);
    EXPECT_FALSE(model->running());
    EXPECT_TRUE(runUntil([&] { return seated.isClosed(); })) << "hosting stopped with the sign-out";

    // A different user completes the login. Hosting returns without a retry because the sign-out
    // succeeded and the node is running again.
    plane->completeLogin(*model->authURL(), "bo@example.com", false);
    advance(2);
    EXPECT_EQ(model->networkState(), "Running");
    EXPECT_TRUE(model->signedInForUI()) << "seen signed out and running again";
    EXPECT_TRUE(model->running());
    EXPECT_EQ(model->note(), ModelText::signedOut) << "a sign-out note stays";
    EXPECT_TRUE(runUntil([&] { return listening(); }));
}

// A failed sign-out leaves the node running but hosting off. Neither time nor a passing change of
// the node's state lifts that; it takes a successful sign-out followed by a new login.
TEST_F(HostModelAccountTest, AFailedSignOutKeepsHostingOffUntilASignOutSucceeds) {
    storeRecord();
    makeModel();
    signInNode();
    ASSERT_TRUE(runUntil([&] { return listening(); }));

    breakControlPlane();
    model->logoutFromTailnet();
    drive();
    EXPECT_FALSE(model->switchingAccount());
    EXPECT_EQ(model->accountError(), ModelText::tryAgain);
    restoreControlPlane();
    advance(4);
    EXPECT_EQ(model->networkState(), "Running") << "still signed in";
    EXPECT_FALSE(model->signedInForUI());
    EXPECT_FALSE(model->running()) << "hosting stays off after a failed sign-out";
    // Seeing the node out of "Running" is not enough without a successful sign-out.
    plane->update(hostNode().keyHash, [](ControlPlane::Node& node) { node.needsApproval = true; });
    advance(2);
    EXPECT_EQ(model->networkState(), "NeedsMachineAuth");
    plane->update(hostNode().keyHash, [](ControlPlane::Node& node) { node.needsApproval = false; });
    advance(2);
    EXPECT_EQ(model->networkState(), "Running");
    EXPECT_FALSE(model->signedInForUI());
    EXPECT_FALSE(model->running());

    model->clearAccountError();
    EXPECT_FALSE(model->accountError());
    // The node is "Running" here, as in the device page test, but the failed sign-out makes the
    // same call start another sign-out instead of opening a page.
    model->signIn();
    EXPECT_TRUE(model->switchingAccount()) << "signing in repeats the sign-out";
    drive();
    EXPECT_FALSE(model->accountError());
    EXPECT_EQ(model->networkState(), "NeedsLogin");
    plane->completeLogin(*model->authURL(), loginName, false);
    advance(2);
    EXPECT_TRUE(model->running());
}

TEST_F(HostModelAccountTest, ASignInCompletionAfterASignOutRequestIsIgnored) {
    storeRecord();
    makeModel();
    advance(0.5);
    withholdNextAddress();
    model->signIn();
    // The request is on the mesh queue; the sign-out is asked before its completion arrives.
    meshQueue->run();
    // Only the mesh queue has run, so the sign-in's completion is still waiting to be delivered.
    // drive then brings it in after the sign-out has taken over.
    model->logoutFromTailnet();
    drive();
    advance(12);
    EXPECT_NE(model->note(), ModelText::couldNotPrepare) << "neither the completion nor its time-out counts";
    EXPECT_EQ(model->note(), ModelText::signedOut);
    EXPECT_FALSE(model->loginRequestPending());
}

// The argument of permission picks the kind: true is Accessibility, false is screen recording.
// Each kind is tried granted and missing, and the prompt is expected only when missing.
TEST_F(HostModelAccountTest, PermissionsAskOnlyWhenMissingAndAlwaysOpenTheirPane) {
    struct Case {
        bool accessibility;
        bool granted;
        const char* pane;
    };
    const std::vector<Case> cases = {
        {true, true, ModelText::accessibilityPane},
        {true, false, ModelText::accessibilityPane},
        {false, true, ModelText::screenCapturePane},
        {false, false, ModelText::screenCapturePane},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.accessibility ? "Accessibility" : "screen recording") +
                     (row.granted ? " granted" : " missing"));
        // The simulators are shared between rows, so their counters and opened pages are reset
        // before each one.
        SimulatedEvents::shared().reset();
        screen().reset();
        SimulatedWorkspace::shared().reset();
        // Only the permission under test can be missing. For the row {true, false} this gives
        // trusted = false and screen capture = true; for {false, false} it is the other way round.
        SimulatedEvents::shared().setTrusted(!row.accessibility || row.granted);
        screen().setScreenCaptureAllowed(row.accessibility || row.granted);
        makeModel();
        changes.clear();
        model->permission(row.accessibility);
        EXPECT_EQ(SimulatedEvents::shared().trustPrompts(), row.accessibility && !row.granted ? 1 : 0);
        EXPECT_EQ(screen().screenCaptureRequests(), !row.accessibility && !row.granted ? 1 : 0);
        EXPECT_THAT(opened(), ElementsAre(row.pane));
        EXPECT_THAT(changes, IsEmpty()) << "the flags wait for the next tick";

        // The user grants it in the pane; the next tick shows it.
        SimulatedEvents::shared().setTrusted(true);
        screen().setScreenCaptureAllowed(true);
        advance(2);
        EXPECT_TRUE(model->inputAllowed());
        EXPECT_TRUE(model->screenAllowed());
        endModel();
    }
}

TEST_F(HostModelAccountTest, RefreshReadsBothPermissionsAtOnce) {
    makeModel();
    SimulatedEvents::shared().setTrusted(false);
    screen().setScreenCaptureAllowed(false);
    changes.clear();
    model->refreshPermissions();
    EXPECT_FALSE(model->inputAllowed());
    EXPECT_FALSE(model->screenAllowed());
    // One call announces both changes, the screen before the input, without waiting for a tick.
    EXPECT_THAT(changes, ElementsAre(HostModel::Property::screenAllowed, HostModel::Property::inputAllowed));
}

}  // namespace
}  // namespace kavri::testing
