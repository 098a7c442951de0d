/*
 * Checks what the model tells the outside world: the status file, the system's default input, the
 * published sign-in address and the note shown when the node cannot start. The tests seat devices
 * over loopback sockets or change the simulated control plane, let the queues run, and compare the
 * model with the file or the audio server. The status file is read afresh at each check, so a
 * condition passed to runUntil follows the model's rewrites.
 */
#include "tests/app/host_model_fixture.hpp"

#include "KavriMac/host/session_statistics.hpp"
#include "core/regular_file.hpp"

#include <gmock/gmock.h>

namespace kavri::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HostModelStatusTest : public HostModelTest {
protected:
    // A hosting model, signed in and listening.
    void startHosting() {
        // The record must exist before the model does, because device() later dials the port and
        // uses the key stored with it. A failed ASSERT in here ends only this helper, and the test
        // body goes on.
        storeRecord();
        makeModel();
        signInNode();
        ASSERT_TRUE(runUntil([&] { return listening(); }));
    }
    TestDevice& seat(const std::string& features) {
        auto& made = device();
        // EXPECT is used because a fatal assertion can only return from a void function. The
        // device must be ready before its hello is sent.
        EXPECT_TRUE(runUntil([&] { return made.isReady(); }));
        made.hello(features);
        return made;
    }
    std::string statusFile() const { return readRegularFile(support() / "host-status.json", 1 << 20).bytes; }
    // The file as the statistics JSON; fails the test when it does not parse.
    SessionStatistics written() const { return SessionStatistics::decode(statusFile()); }
};

TEST_F(HostModelStatusTest, EveryReportRewritesTheStatusFile) {
    startHosting();
    EXPECT_EQ(written().status, ModelText::listening);
    EXPECT_THAT(statusFile(), Not(HasSubstr("\n"))) << "compact JSON";

    auto& pad = seat(TestDevice::identity(randomUuid(), DeviceKind::iPad));
    ASSERT_TRUE(runUntil([&] { return written().screenConnected; }));
    EXPECT_EQ(written().devices.size(), 1u);
    EXPECT_EQ(written().status, model->status());

    pad.close();
    ASSERT_TRUE(runUntil([&] { return !written().screenConnected && !written().connected; }));
    EXPECT_TRUE(written().devices.empty());

    model->retry();
    drive();
    // The stop's report came first and the new listener's after it; both were written.
    EXPECT_EQ(written().status, model->status());
    ASSERT_TRUE(runUntil([&] { return listening(); }));
    EXPECT_EQ(written().status, ModelText::listening);
    model->stop();
    drive();
    EXPECT_EQ(written().status, ModelText::stopped);
    EXPECT_EQ(model->status(), ModelText::stopped);
}

TEST_F(HostModelStatusTest, AnUnwritableStatusFileChangesNothing) {
    startHosting();
    std::filesystem::remove(support() / "host-status.json");
    // A directory under the file's name blocks the write even for a superuser, which permission
    // bits would not. The file has to be removed first, or no directory could be created there.
    std::filesystem::create_directory(support() / "host-status.json");
    auto& pad = seat(TestDevice::identity(randomUuid(), DeviceKind::iPad));
    ASSERT_TRUE(runUntil([&] { return model->connected(); }));
    EXPECT_TRUE(std::filesystem::is_directory(support() / "host-status.json"));
    pad.close();
    EXPECT_TRUE(runUntil([&] { return !model->connected(); }));
}

TEST_F(HostModelStatusTest, TheDefaultInputSwitchesOncePerChangeOfTheScreenSeat) {
    startHosting();
    // Later counts are relative to this one, n. The phone leaves it at n, the pad's arrival makes
    // it n + 1, and the pad's departure makes it n + 2 with the built-in microphone selected
    // again.
    const auto setsBefore = audio().defaultInputSets();
    EXPECT_EQ(audio().defaultInput(), builtIn);

    auto& phone = seat(TestDevice::identity(randomUuid(), DeviceKind::iPhone) + ";input-only-v1");
    ASSERT_TRUE(runUntil([&] { return model->connected(); }));
    EXPECT_EQ(audio().defaultInputSets(), setsBefore) << "an input device watches no screen";

    auto& pad = seat(TestDevice::identity(randomUuid(), DeviceKind::iPad));
    ASSERT_TRUE(runUntil([&] { return audio().defaultInput() == plugIn; }));
    EXPECT_EQ(audio().defaultInputSets(), setsBefore + 1);
    EXPECT_EQ(model->devicesSummary(), "기기 2대 연결됨 · iPhone, iPad");

    // More reports while the screen device stays seated.
    phone.close();
    // The summary disappears when a single device is left, which shows that the phone's departure
    // has reached the model while the pad stays seated.
    ASSERT_TRUE(runUntil([&] { return !model->devicesSummary(); }));
    advance(3);
    EXPECT_EQ(audio().defaultInputSets(), setsBefore + 1);

    pad.close();
    ASSERT_TRUE(runUntil([&] { return audio().defaultInput() == builtIn; }));
    EXPECT_EQ(audio().defaultInputSets(), setsBefore + 2);
    advance(3);
    EXPECT_EQ(audio().defaultInputSets(), setsBefore + 2);
}

TEST_F(HostModelStatusTest, OnlySecureAddressesOnTheLoginServerArePublished) {
    storeRecord();
    makeModel();
    advance(0.5);
    struct Case {
        const char* offered;
        bool published;
    };
    // The scheme and host must match letter for letter, while the port, path, query and fragment
    // are free as long as they are well formed. A host that merely begins with the login server's
    // name fails, and so does that name placed before an @ sign, where it is user information and
    // the real host follows.
    const std::vector<Case> cases = {
        {"https://login.tailnet.kavri.test/a/1", true},
        {"https://login.tailnet.kavri.test:8443/a/1?x=%20#y", true},
        {"https://login.tailnet.kavri.test", true},
        {"http://login.tailnet.kavri.test/a/1", false},
        {"HTTPS://login.tailnet.kavri.test/a/1", false},
        {"https://LOGIN.tailnet.kavri.test/a/1", false},
        {"https://other.test/a/1", false},
        {"https://login.tailnet.kavri.test.other.test/a/1", false},
        {"https://login.tailnet.kavri.test@other.test/a/1", false},
        {"https://other.test/?next=https://login.tailnet.kavri.test/", false},
        {"https:///a/1", false},
        {"https:login.tailnet.kavri.test/a/1", false},
        {"https://login.tailnet.kavri.test/a b", false},
        {"https://login.tailnet.kavri.test/%zz", false},
        {"https://login.tailnet.kavri.test:80x/", false},
        {"javascript:alert(1)//login.tailnet.kavri.test", false},
        {"", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.offered);
        // The node keeps one address that each row replaces, and the 2 s let the change reach the
        // model. The first three rows publish theirs, so the fourth also proves that a refused
        // address clears the one shown before.
        plane->update(hostNode().keyHash, [&](ControlPlane::Node& node) { node.authURL = row.offered; });
        advance(2);
        if (row.published) {
            EXPECT_EQ(model->authURL(), row.offered);
        } else {
            EXPECT_FALSE(model->authURL());
        }
        EXPECT_EQ(model->networkState(), "NeedsLogin");
    }
}

TEST_F(HostModelStatusTest, ANodeThatCannotStartLeavesTheNote) {
    storeRecord();
    // The lock is taken in the same folder the model's mesh service uses, and before makeModel, so
    // the service finds it held.
    auto held = AutoLaunchStore(support()).lockNode();  // another process runs the node
    ASSERT_NE(held, nullptr);
    makeModel();
    advance(14);
    EXPECT_TRUE(model->note().empty()) << "still waiting for the node lock";
    // The wait for the lock thus has to end between 14 s and 16 s after the model was made.
    advance(2);
    EXPECT_EQ(model->note(), ModelText::couldNotPrepare);
    EXPECT_EQ(model->networkState(), "Starting") << "the service's own error carries no state";
    EXPECT_FALSE(model->running());
}

}  // namespace
}  // namespace kavri::testing
