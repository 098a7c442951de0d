/*
 * Runs the tailnet service against a simulated tailnet and checks which statuses, completions and
 * sign-out events come out, and in what order. In most tests the service, main and path queues are
 * run by hand, so a command's work happens only inside drive or advance. Statuses and completions
 * are written as text into one shared list, which lets a test compare their order. The last test
 * checks the sign-in order again on real threads, where it has to wait for results and shut the
 * queues down in a fixed order.
 */
#include "KavriMac/mesh/tailnet_service.hpp"
#include "core/asio_queue.hpp"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include "core/manual_queue.hpp"
#include "mesh-node/trx.h"
#include "platform/defaults/user_defaults.hpp"
#include "platform/netpath/network_path.hpp"
#include "platform/notifications/notification_center.hpp"
#include "tests/platform/tailnet/tailnet_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace kavri {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* startFailed = "Tailscale 시작 실패";

// A path monitor that the test drives.
class ScriptedPathMonitor final : public NetworkPathMonitor {
public:
    // Has to run before report, since queue_ is null until then. Making the service is enough to
    // get it called.
    void start(std::shared_ptr<Queue> queue, Update update) override {
        queue_ = std::move(queue);
        update_ = std::move(update);
    }
    void report(const NetworkPath& path) {
        // The task carries its own copies of the callback and the path, and the service hears of
        // the path only when the path queue is next run.
        queue_->post([update = update_, path] { update(path); });
    }

private:
    std::shared_ptr<Queue> queue_;
    Update update_;
};

// The service over the real node library on the simulated tailnet; every queue is driven by
// hand on a virtual clock, and node calls block the driving thread as they block the service
// queue.
class TailnetServiceTest : public testing::TailnetTest {
protected:
    void SetUp() override {
        TailnetTest::SetUp();
        store = AutoLaunchStore(root / "Trelmox");
        // The service gets plain pointers to defaults and center, so both must outlive it.
        service = TailnetService::make({queue, main, pathQueue, monitor, &defaults, &center, store});
        service->setOnStatus([this](const TailnetStatus& status) { events.push_back(describe(status)); });
    }
    // The queues are driven after stop so that the work it posts runs while the service and the
    // objects it points to still exist. Only then is the service let go and the base fixture taken
    // down.
    void TearDown() override {
        service->stop();
        drive();
        service.reset();
        TailnetTest::TearDown();
    }

    // Turns a status into one comparable line. A missing state shows as "-", and an empty address
    // or error is left out just like a missing one. Hosts differ: an empty list gives "hosts=0", a
    // missing list gives nothing. No state, error "x" and an empty list give "status - error=x
    // hosts=0".
    static std::string describe(const TailnetStatus& status) {
        std::string text = "status " + status.state.value_or("-");
        if (status.authURL && !status.authURL->empty()) text += " +auth";
        if (status.error && !status.error->empty()) text += " error=" + *status.error;
        if (status.hosts) text += " hosts=" + std::to_string(status.hosts->size());
        return text;
    }

    // Work on one queue may post to another, so the rounds go on until one passes in which no
    // queue ran anything.
    void drive() {
        while (queue->run() + main->run() + pathQueue->run() > 0) {
        }
    }
    // Moves every queue's clock on together.
    void advance(double seconds) {
        // Time moves in steps of at most half a second with the queues drained after each, so that
        // work posted by one timer runs before later timers fire. An advance of 1.2 makes steps of
        // 0.5, 0.5 and 0.2. The small bound keeps a rounding remainder from adding another step.
        // The path queue's clock is not moved; drive only runs what is ready on it.
        for (double step = 0.5; seconds > 1e-9; seconds -= step) {
            queue->advance(std::min(step, seconds));
            main->advance(std::min(step, seconds));
            drive();
        }
    }

    // Completions go into the same list as statuses, as "login ok" or "login" followed by the
    // error's text, so a test can tell which came first.
    TailnetService::Completion record(const std::string& name) {
        return [this, name](std::optional<KavriError> error) {
            events.push_back(name + (error ? std::string(" ") + error->what() : " ok"));
        };
    }

    // Starts the host node and answers its first poll.
    void startHost(const std::string& name = "Café Zürich") {
        // Driving the queues opens the node. Its first poll comes half a second later, so after
        // this call the list holds exactly one status.
        service->start("host", name, Pairing(Uuid{}, "Studio", "127.0.0.1", std::vector<std::uint8_t>(32, 7)));
        drive();
        advance(0.5);
    }

    // Needs a started host. The requested login brings a status with an address, the simulated
    // tailnet accepts that address, and the poll within the next two seconds reports Running. The
    // list is emptied at the end, so tests see only what follows. A failed ASSERT leaves this
    // helper but not the test that called it.
    void signIn() {
        service->requestLogin(record("login"));
        drive();
        ASSERT_TRUE(service->lastStatus());
        // A missing address becomes an empty one, so it fails the check below instead of being
        // read from an empty optional.
        auto address = service->lastStatus()->authURL.value_or("");
        ASSERT_FALSE(address.empty());
        plane->completeLogin(address, "ana@example.com", false);
        advance(2);
        ASSERT_EQ(service->lastStatus()->state, "Running");
        events.clear();
    }

    // Members are destroyed from last to first, so defaults and center, which the service points
    // to, outlast it. The event list would go before the service, which is one reason TearDown
    // releases the service itself.
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> pathQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ScriptedPathMonitor> monitor = std::make_shared<ScriptedPathMonitor>();
    MemoryUserDefaults defaults;
    NotificationCenter center;
    AutoLaunchStore store;
    std::shared_ptr<TailnetService> service;
    std::vector<std::string> events;
};

TEST_F(TailnetServiceTest, StartsUnderItsHostNameAndPublishesInOrder) {
    startHost();
    // No suffix was stored beforehand, so the service made one at start and saved it. The test
    // reads it back to build the expected name.
    auto suffix = defaults.string("tailnetNodeSuffix");
    ASSERT_TRUE(suffix);
    auto hostName = "trelmox-mac-cafe-zurich-" + *suffix;
    EXPECT_EQ(store.node(), (StandbyNode{hostName, "Café Zürich"}));
    EXPECT_EQ(nodeNamed(hostName).hostName, hostName);
    // The mask keeps just the nine read, write and execute bits; the comparison then demands that
    // group and others have none.
    EXPECT_EQ(std::filesystem::status(store.nodeState()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Taken when the node was opened, before startHost moved the clock on by half a second.
    EXPECT_EQ(service->nodeStartedAt(), 1000.0);
    EXPECT_THAT(events, ElementsAre("status NeedsLogin hosts=0"));

    // After the first poll the next ones are two seconds apart, and each publishes its status even
    // when nothing has changed.
    advance(2);
    advance(2);
    EXPECT_THAT(events, ElementsAre("status NeedsLogin hosts=0", "status NeedsLogin hosts=0", "status NeedsLogin hosts=0"));
    // A node that is open but waiting for a login does not count as running.
    EXPECT_FALSE(service->nodeRunning());
    EXPECT_EQ(store.lockNode(), nullptr) << "the service holds the node lock";
}

TEST_F(TailnetServiceTest, SuffixIsKeptAndAStartWhileRunningIsIgnored) {
    // A stored suffix is used exactly as it is. The "!" would not survive in the device name part,
    // which is reduced to a slug.
    defaults.set("tailnetNodeSuffix", "Q!");
    startHost("Studio");
    EXPECT_EQ(store.node()->hostname, "trelmox-mac-studio-Q!");
    // Had this start been obeyed, the role would have changed "mac" to "ipad" in the stored name,
    // or a second node would have shown up.
    service->start("standby", "Other", std::nullopt);
    drive();
    EXPECT_EQ(store.node()->hostname, "trelmox-mac-studio-Q!");
    EXPECT_EQ(plane->nodes().size(), 1u);
}

TEST_F(TailnetServiceTest, SignInPollsBeforeItCompletes) {
    startHost();
    events.clear();
    // The service polls before it completes a login, so by the time the completion runs,
    // lastStatus already holds the address to open.
    service->requestLogin(record("login"));
    drive();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(events[0], StartsWith("status NeedsLogin +auth"));
    EXPECT_EQ(events[1], "login ok");

    plane->completeLogin(*service->lastStatus()->authURL, "ana@example.com", false);
    advance(2);
    EXPECT_EQ(events.back(), "status Running hosts=0");
    EXPECT_TRUE(service->nodeRunning());

    // With the node already signed in, a login request still polls first, but the status carries
    // no address and the request succeeds.
    events.clear();
    service->requestLogin(record("again"));
    drive();
    EXPECT_THAT(events, ElementsAre("status Running hosts=0", "again ok"));
}

TEST_F(TailnetServiceTest, SignOutEventsArriveInOrder) {
    startHost();
    signIn();
    // A new observer is given the last status during the call itself, which is why the check below
    // needs no drive.
    auto observer = service->observe([this](const TailnetStatus& status) { events.push_back("observer " + describe(status)); },
                                     [this](const TailnetService::LogoutEvent& event) {
                                         events.push_back(event.kind == TailnetService::LogoutEvent::Kind::started
                                                              ? "started"
                                                              : std::string("ended ") + (event.loggedOut ? "true" : "false"));
                                     });
    EXPECT_THAT(events, ElementsAre("observer status Running hosts=0"));
    events.clear();
    // The started event is sent inside the call. The sign-out itself, its ended event and the
    // completion wait for the queues.
    service->logout(record("logout"));
    EXPECT_THAT(events, ElementsAre("started"));
    // An observer that joins during the sign-out learns of it at once.
    std::vector<std::string> late;
    // An empty status callback is accepted, for observers that want only the sign-out events.
    auto second = service->observe({}, [&](const TailnetService::LogoutEvent& event) {
        late.push_back(event.kind == TailnetService::LogoutEvent::Kind::started ? "started" : "ended");
    });
    drive();
    // The new status goes to the main callback and then to the observer. The ended event follows,
    // and the caller's completion comes last, so whoever asked for the sign-out finds the
    // observers already told.
    ASSERT_EQ(events.size(), 5u);
    // Only the beginning is compared, as the rest of the line may vary, for instance by an
    // address.
    EXPECT_THAT(events[1], StartsWith("status NeedsLogin"));
    EXPECT_THAT(events[2], StartsWith("observer status NeedsLogin"));
    EXPECT_EQ(events[3], "ended true");
    EXPECT_EQ(events[4], "logout ok");
    EXPECT_THAT(late, ElementsAre("started", "ended"));
    service->stopObserving(observer);
    service->stopObserving(second);
    // Removing an id that was never registered does nothing.
    service->stopObserving(randomUuid());
}

TEST_F(TailnetServiceTest, CommandsWithoutANodeFail) {
    // The service was never started here. Login and logout report a missing session, while launch
    // and connect ask the user to sign in. A sign-out that fails this way still sends both events,
    // so an observer that saw started is not left waiting for the end.
    std::vector<std::string> logout;
    service->observe({}, [&](const TailnetService::LogoutEvent& event) {
        logout.push_back(event.kind == TailnetService::LogoutEvent::Kind::started ? "started" : (event.loggedOut ? "ended true" : "ended false"));
    });
    service->requestLogin(record("login"));
    service->logout(record("logout"));
    service->launch(RemoteMac{"n1", "Studio", true, std::nullopt, std::nullopt}, record("launch"));
    // Stays empty until the callback runs, so a connect that never answers also fails the
    // comparison.
    std::optional<std::string> connected;
    service->connect(RemoteMac{"n1", "Studio", true, std::nullopt, std::nullopt},
                     [&](std::variant<Pairing, KavriError> result) {
                         connected = std::holds_alternative<KavriError>(result) ? std::get<KavriError>(result).what() : "pairing";
                     });
    bool diagnosed = false;
    // Without a node the callback gets an empty optional. The negation makes the flag true only if
    // the callback ran and got nothing.
    service->diagnostics([&](std::optional<TailnetDiagnostics> diagnostics) { diagnosed = !diagnostics; });
    EXPECT_TRUE(events.empty()) << "completions run later, on the main queue";
    drive();
    EXPECT_THAT(events, ElementsAre("login Tailscale 세션을 찾을 수 없습니다.", "logout Tailscale 세션을 찾을 수 없습니다.",
                                    "launch Tailscale에 로그인해 주세요."));
    EXPECT_EQ(connected, "Tailscale에 로그인해 주세요.");
    EXPECT_TRUE(diagnosed);
    EXPECT_THAT(logout, ElementsAre("started", "ended false"));
}

TEST_F(TailnetServiceTest, CommandsOnARunningNodeCarryItsAnswers) {
    startHost();
    std::optional<TailnetDiagnostics> diagnostics;
    service->diagnostics([&](std::optional<TailnetDiagnostics> record) { diagnostics = std::move(record); });
    // The node is open though not signed in, so these commands reach it, and the failure for an
    // unknown host is the node's own. With no node the service answers by itself with the sign-in
    // text.
    RemoteMac unknown{"nowhere", "Nowhere", true, std::nullopt, std::nullopt};
    std::string connected;
    service->connect(unknown, [&](std::variant<Pairing, KavriError> result) {
        connected = std::holds_alternative<KavriError>(result) ? std::get<KavriError>(result).what() : "pairing";
    });
    service->launch(unknown, record("launch"));
    drive();
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(diagnostics->state, "NeedsLogin");
    EXPECT_FALSE(connected.empty());
    EXPECT_NE(connected, "pairing");
    EXPECT_NE(connected, "Tailscale에 로그인해 주세요.") << "the node's own text";
    // The first entry is the status left by startHost; connect and launch publish none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(events[1], StartsWith("launch "));
    EXPECT_NE(events[1], "launch ok");
    EXPECT_NE(events[1], "launch Tailscale에 로그인해 주세요.");
}

TEST_F(TailnetServiceTest, OneErrorStatusAtTheThirtiethLockAttempt) {
    // The test takes the node lock first, so the service cannot open its node and tries again
    // every half second.
    auto other = store.lockNode();
    ASSERT_NE(other, nullptr);
    service->start("host", "Studio", std::nullopt);
    drive();  // attempt 1
    // One attempt at once and 28 retries make 29, reached after 14 seconds. The next half second
    // brings the thirtieth.
    advance(0.5 * 28);
    EXPECT_TRUE(events.empty()) << "29 attempts";
    advance(0.5);
    // The error comes with no state but with an empty host list.
    EXPECT_THAT(events, ElementsAre(std::string("status - error=") + startFailed + " hosts=0"));
    advance(0.5 * 20);
    EXPECT_EQ(events.size(), 1u) << "attempts go on, the error is not repeated";
    EXPECT_TRUE(plane->nodes().empty());

    // The first half second lets a retry take the freed lock and open the node, the second brings
    // the node's first poll.
    other->release();
    advance(0.5);
    advance(0.5);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back(), "status NeedsLogin hosts=0");
}

TEST_F(TailnetServiceTest, StopEndsTheLockWaitAndResetsTheCount) {
    auto other = store.lockNode();
    service->start("host", "Studio", std::nullopt);
    drive();
    // That makes 21 attempts. If stop kept the count, the second start would report the error
    // after nine more, well inside the 29 silent ones checked below.
    advance(0.5 * 20);
    service->stop();
    drive();
    advance(60);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(queue->pending(), 0u) << "no retry is left";

    service->start("host", "Studio", std::nullopt);
    drive();
    advance(0.5 * 28);
    EXPECT_TRUE(events.empty()) << "the count began again";
    advance(0.5);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(TailnetServiceTest, StopClosesTheNodeAndReleasesTheLock) {
    startHost();
    service->stop();
    drive();
    EXPECT_NE(store.lockNode(), nullptr);
    events.clear();
    advance(10);
    EXPECT_TRUE(events.empty()) << "no poll after stop";
    // A last status therefore does not prove that a node is open.
    EXPECT_EQ(service->lastStatus()->state, "NeedsLogin") << "stop keeps the last status";
}

TEST_F(TailnetServiceTest, AStateFolderThatCannotBeMadeFailsAndKeepsTheLock) {
    std::filesystem::create_directories(store.folder());
    // A plain file now stands where the node's state folder belongs, so the folder cannot be made.
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // service starts.
    std::ofstream(store.nodeState()) << "not a folder";
    service->start("host", "Studio", std::nullopt);
    drive();
    EXPECT_THAT(events, ElementsAre("status - error=Not a directory hosts=0"));
    // The lock was taken before the folder failed and stays with the service, although no node is
    // open. Unlike a busy lock, this failure is not tried again.
    EXPECT_EQ(store.lockNode(), nullptr);
    advance(10);
    EXPECT_EQ(events.size(), 1u) << "no retry by itself";
}

TEST_F(TailnetServiceTest, RestartWithoutANodeOnlyClearsRecovery) {
    service->restart();
    // The recovery flag is set inside restart itself, before any queued work runs, so a second
    // call can see it and return. With no node to bring back, the queued work only clears it.
    EXPECT_TRUE(service->isRecoveringNode());
    service->restart();  // ignored while one is under way
    drive();
    EXPECT_FALSE(service->isRecoveringNode());
}

TEST_F(TailnetServiceTest, RestartHoldsStatusesUntilTheNodeRunsAgain) {
    startHost();
    signIn();
    service->restart();
    EXPECT_TRUE(service->isRecoveringNode());
    EXPECT_FALSE(service->nodeRunning());
    drive();
    EXPECT_EQ(store.lockNode(), nullptr) << "the lock is kept across the restart";
    advance(0.5);
    // Nothing signs in again here: the node comes back with the login it had. The loop waits for
    // at most ten polls, so a recovery that never ends fails the next check instead of hanging the
    // test.
    for (int poll = 0; poll < 10 && service->isRecoveringNode(); ++poll) advance(2);
    EXPECT_FALSE(service->isRecoveringNode());
    ASSERT_FALSE(events.empty());
    // A Starting or NeedsLogin status let through during the restart would stand first in the
    // list.
    EXPECT_EQ(events.front(), "status Running hosts=0") << "nothing before the node runs again";
}

// The node answers a failure object once its handle is gone: the service shows the last status
// that had a state with the failure's text.
TEST_F(TailnetServiceTest, AFailureAfterAGoodStatusKeepsItsStateAndHosts) {
    startHost();
    events.clear();
    // Handles are given out one after another, so the number below the probe's belongs to the
    // service's node. This holds only while no other node is started in between.
    auto probe = TRXStart(folder("probe").c_str(), "probe", "other", "", "{}");
    ASSERT_NE(probe, 0);
    TRXClose(probe - 1);  // the service's node, started just before
    TRXClose(probe);
    advance(2);
    // State and host list come from the last good status, and only the error is new. The node
    // still does not count as running.
    EXPECT_THAT(events, ElementsAre("status NeedsLogin error=Network session closed hosts=0"));
    EXPECT_FALSE(service->nodeRunning());
}

TEST_F(TailnetServiceTest, AFailureBeforeAnyStateIsShownAsItIs) {
    service->start("host", "Studio", std::nullopt);
    // Opens the node but leaves its first poll half a second away, so no earlier status can supply
    // a state or a host list. The text therefore has no hosts part at all, not "hosts=0".
    drive();
    auto probe = TRXStart(folder("probe").c_str(), "probe", "other", "", "{}");
    ASSERT_NE(probe, 0);
    TRXClose(probe - 1);
    TRXClose(probe);
    advance(0.5);
    EXPECT_THAT(events, ElementsAre("status - error=Network session closed"));
}

TEST_F(TailnetServiceTest, PathChangesArePostedOnce) {
    std::vector<std::string> posted;
    auto token = center.addObserver("KavriPathChanged", [&](const std::string& summary) { posted.push_back(summary); });
    monitor->report({NetworkPath::Status::unsatisfied});
    drive();
    EXPECT_TRUE(posted.empty()) << "equal to the initial summary";
    EXPECT_EQ(service->pathSummary(), "unsatisfied");
    // The flags after the status are wifi, cellular, wired and expensive. The repeated report
    // gives the same summary and is not posted; the third adds wired and is.
    monitor->report({NetworkPath::Status::satisfied, true});
    monitor->report({NetworkPath::Status::satisfied, true});
    monitor->report({NetworkPath::Status::satisfied, true, false, true});
    drive();
    EXPECT_THAT(posted, ElementsAre("satisfied wifi", "satisfied wifi wired"));
    EXPECT_EQ(service->pathSummary(), "satisfied wifi wired");
}

// The production queues: node calls on the service's own strand, statuses and completions on
// another standing in for the main queue.
using ProductionTailnetService = testing::TailnetTest;

TEST_F(ProductionTailnetService, ProductionQueuesDeliverTheSignInPollBeforeItsCompletion) {
    // A pool of the test's own, joined at the end, so the threads' library state ends with them.
    boost::asio::io_context context;
    // Without this guard the pool threads would return from run as soon as the context had nothing
    // to do.
    auto work = boost::asio::make_work_guard(context);
    std::vector<std::thread> threads;
    // Two threads let the service's queue and the main queue run at the same time, as they would
    // in production.
    for (int index = 0; index < 2; ++index) threads.emplace_back([&] { context.run(); });
    auto mainQueue = std::make_shared<AsioQueue>("main", context);
    auto environment = TailnetService::standardEnvironment(mainQueue);
    // From here on the standard parts are replaced by the test's own, so the queues use the joined
    // pool, and settings, notifications and stored files stay within the test.
    environment.queue = std::make_shared<AsioQueue>(TailnetService::queueLabel, context);
    environment.pathQueue = std::make_shared<AsioQueue>(TailnetService::pathQueueLabel, context);
    MemoryUserDefaults defaults;
    NotificationCenter center;
    environment.pathMonitor = std::make_shared<ScriptedPathMonitor>();
    environment.defaults = &defaults;
    environment.notifications = &center;
    environment.store = AutoLaunchStore(root / "Trelmox");
    auto service = TailnetService::make(environment);

    // Events are added on pool threads while the test thread reads them. The snapshot copies the
    // list under the lock, so iterators into the copy stay valid as more events arrive.
    std::mutex mutex;
    std::vector<std::string> events;
    auto add = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    auto snapshot = [&] {
        std::lock_guard lock(mutex);
        return events;
    };
    // The callback is set on the queue that delivers statuses, and is posted before start so that
    // it is in place for the first one.
    mainQueue->post([&] { service->setOnStatus([&](const TailnetStatus& status) { add(status.state.value_or("-")); }); });
    service->start("host", "Studio", std::nullopt);
    // A published status shows that the node is open, so the login request cannot arrive too
    // early.
    ASSERT_TRUE(testing::eventually([&] { return !snapshot().empty(); }));
    service->requestLogin([&](std::optional<KavriError> error) { add(error ? error->what() : "login ok"); });
    ASSERT_TRUE(testing::eventually([&] {
        auto now = snapshot();
        return std::find(now.begin(), now.end(), "login ok") != now.end();
    }));
    auto now = snapshot();
    auto completion = std::find(now.begin(), now.end(), "login ok");
    // Guards the step back below, which would be undefined if the completion were the first event.
    ASSERT_NE(completion, now.begin());
    EXPECT_EQ(*std::prev(completion), "NeedsLogin");

    std::promise<void> stopped;
    // Each queue runs its tasks in order, so a marker posted after stop is reached only once the
    // work of stop is done. The marker on the main queue then waits for the callbacks already
    // posted there. Both are needed because those callbacks refer to locals of this test.
    service->stop();
    environment.queue->post([&] { stopped.set_value(); });
    stopped.get_future().wait();
    std::promise<void> drained;
    mainQueue->post([&] { drained.set_value(); });
    drained.get_future().wait();
    // The service and the queues are released before the work guard. Dropping the guard lets run
    // return once nothing is left, and only then can the threads be joined; joining earlier would
    // wait forever.
    service.reset();
    environment.queue.reset();
    environment.mainQueue.reset();
    environment.pathQueue.reset();
    mainQueue.reset();
    work.reset();
    for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace kavri
