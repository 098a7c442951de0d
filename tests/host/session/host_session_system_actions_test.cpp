#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "KavriMac/host/host_session.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/input/mac_system_actions.hpp"
#include "KavriMac/wire/capability.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/workspace.hpp"
#include "tests/support/test_device.hpp"
#include "tests/support/free_port.hpp"

namespace kavri::testing {
namespace {

using namespace std::chrono_literals;

// Runs `step` on the device's queue every few milliseconds until it answers true.
void repeatOn(const std::shared_ptr<Queue>& queue, std::function<bool()> step) {
    auto again = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = again;
    *again = [queue, step = std::move(step), weak] {
        if (step()) return;
        if (auto next = weak.lock()) queue->after(0.002, [next] { (*next)(); });
    };
    (*again)();
}

class HostSessionSystemActionsTest : public ::testing::Test {
protected:
    void SetUp() override { resetMac(); }
    void TearDown() override { resetMac(); }

    static void resetMac() {
        SimulatedEvents::shared().reset();
        SimulatedAccessibility::shared().reset();
        SimulatedWorkspace::shared().reset();
    }

    // The clock's owner with its menu bar and the clock item in it.
    static void menuBarWithClock() {
        auto& ax = SimulatedAccessibility::shared();
        SimulatedWorkspace::shared().setApplications(
            {{300, "com.apple.controlcenter", RunningApplication::ActivationPolicy::accessory}});
        const AXElement root = ax.addApplication(300);
        const AXElement bar = ax.addElement(300);
        ax.setAttribute(root, "AXExtrasMenuBar", bar);
        const AXElement clock = ax.addElement(300);
        ax.setAttribute(clock, "AXIdentifier", std::string("com.apple.menuextra.clock"));
        ax.setAttribute(clock, "AXRole", std::string("AXMenuBarItem"));
        ax.setAttribute(clock, "AXChildren", std::vector<AXElement>{});
        ax.setActions(clock, {"AXPress"});
        ax.setAttribute(bar, "AXChildren", std::vector<AXElement>{clock});
    }
};

// The program's own queues: window recovery and resizing hold the session's background queue for
// seconds, and the Notification Center action must not wait behind them for its 1.2 s limit.
TEST_F(HostSessionSystemActionsTest, NotificationCenterRunsWhileTheBackgroundQueueIsBusy) {
    menuBarWithClock();
    std::promise<void> pressed, gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> backgroundBusy{true};
    std::atomic<bool> pressedWhileBusy{false};
    SimulatedAccessibility::shared().setHook([&](const SimulatedAccessibility::Request& call) {
        if (call.kind != SimulatedAccessibility::Request::Kind::perform) return;
        pressedWhileBusy = backgroundBusy.load();
        pressed.set_value();
        gate.set_value();
    });

    // The program's queues for the work beside the session; the session's own queue, its
    // sockets and the device on a pool of the test's, so their threads (and OpenSSL's state in
    // them) end with the test. The main queue's repeating pasteboard check stays on the
    // process's pool, which outlives it.
    IoPool pool(4);
    auto& io = pool.context();
    auto environment = HostSessionEnvironment::system(std::make_shared<AsioQueue>("test.main"));
    environment.queue = std::make_shared<AsioQueue>("orbitlane.kavri.host", io);
    environment.io = &io;
    environment.screenRecordingPermitted = [] { return true; };
    auto background = environment.background;
    auto sessionQueue = environment.queue;
    auto session = HostSession::make(
        std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);
    const std::vector<std::uint8_t> key(32, 0x5C);
    // The device connects only once the session listens. Another test may take the probed port
    // first: then the session reports it could not prepare, and a fresh port is tried.
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        auto listening = std::make_shared<std::promise<bool>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        session->setOnStatus([listening, answered](const SessionStatistics& statistics) {
            const bool ready = statistics.status == "연결 대기 중";
            if ((ready || statistics.status == "연결을 준비하지 못했어요. 다시 시도해 주세요.") && !answered->exchange(true)) {
                listening->set_value(ready);
            }
        });
        const auto probed = freeLoopbackPort();
        session->start(Pairing(randomUuid(), "Actions Mac", "127.0.0.1", probed, key));
        if (listening->get_future().get()) port = probed;
    }
    session->setOnStatus(nullptr);
    ASSERT_NE(port, 0) << "no loopback port could be listened on";

    auto deviceQueue = std::make_shared<AsioQueue>("test.device", io);
    auto device = std::make_shared<std::unique_ptr<TestDevice>>();
    std::promise<bool> greeted;
    deviceQueue->post([deviceQueue, device, port, key, &io, &greeted] {
        *device = std::make_unique<TestDevice>(deviceQueue, port, key, &io);
        (*device)->connect();
        auto hello = std::make_shared<bool>(false);
        repeatOn(deviceQueue, [device, hello, &greeted] {
            if ((*device)->isClosed()) {
                greeted.set_value(false);
                return true;
            }
            if (!(*device)->isReady()) return false;
            if (!*hello) (*device)->hello("input-only-v1;" + std::string(Capability::systemActions));
            *hello = true;
            if ((*device)->received(Control::Kind::ready).empty()) return false;
            greeted.set_value(true);
            return true;
        });
    });
    ASSERT_TRUE(greeted.get_future().get());

    // A resize or window recovery holds the background queue meanwhile (until the press, at most
    // five seconds).
    std::promise<void> held, freed;
    background->post([&] {
        held.set_value();
        opened.wait_for(5s);
        backgroundBusy = false;
        freed.set_value();
    });
    held.get_future().wait();
    deviceQueue->post([device] {
        (*device)->send(Control(Control::Kind::systemAction, 0, 0,
                                static_cast<std::uint16_t>(Control::SystemAction::notificationCenter)));
    });
    const bool done = pressed.get_future().wait_for(30s) == std::future_status::ready;
    freed.get_future().wait();
    EXPECT_TRUE(done) << "the clock item was never pressed";
    EXPECT_TRUE(pressedWhileBusy);

    // A pong that follows any failure notice the action could have caused.
    std::promise<std::vector<Control>> failures;
    deviceQueue->post([=, &failures] {
        (*device)->ping();
        repeatOn(deviceQueue, [device, &failures] {
            if (!(*device)->isClosed() && (*device)->received(Control::Kind::pong).empty()) return false;
            failures.set_value((*device)->received(Control::Kind::failure));
            return true;
        });
    });
    EXPECT_TRUE(failures.get_future().get().empty());
    // The action's time limit still holds the session queue, on the process's pool, until it
    // has run out; the test's pool must outlive it.
    std::this_thread::sleep_for(std::chrono::duration<double>(MacSystemActions::timeLimit + 0.2));

    session->stop();
    std::promise<void> deviceGone, sessionDrained;
    deviceQueue->post([&] {
        device->reset();
        deviceGone.set_value();
    });
    deviceGone.get_future().wait();
    sessionQueue->post([&] { sessionDrained.set_value(); });
    sessionDrained.get_future().wait();
    SimulatedAccessibility::shared().setHook(nullptr);
}

}  // namespace
}  // namespace kavri::testing
