#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "KavriMac/host/host_session.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/wire/capability.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/workspace.hpp"
#include "tests/support/test_device.hpp"

namespace kavri::testing {
namespace {

using namespace std::chrono_literals;

std::uint16_t freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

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
    std::promise<void> pressed;
    std::atomic<bool> backgroundBusy{true};
    std::atomic<bool> pressedWhileBusy{false};
    SimulatedAccessibility::shared().setHook([&](const SimulatedAccessibility::Request& call) {
        if (call.kind != SimulatedAccessibility::Request::Kind::perform) return;
        pressedWhileBusy = backgroundBusy.load();
        pressed.set_value();
    });

    // The program's queues for the work beside the session; the session's own queue, its
    // sockets and the device on a pool of the test's, so their threads (and OpenSSL's state in
    // them) end with the test.
    IoPool pool(4);
    auto& io = pool.context();
    auto environment = HostSessionEnvironment::system(std::make_shared<AsioQueue>("test.main", io));
    environment.queue = std::make_shared<AsioQueue>("orbitlane.kavri.host", io);
    environment.io = &io;
    environment.screenRecordingPermitted = [] { return true; };
    auto background = environment.background;
    auto sessionQueue = environment.queue;
    auto session = HostSession::make(
        std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);
    const std::vector<std::uint8_t> key(32, 0x5C);
    const auto port = freePort();
    session->start(Pairing(randomUuid(), "Actions Mac", "127.0.0.1", port, key));

    // A resize that takes 1.5 s, as one that waits for a display's new mode can.
    std::promise<void> held, freed;
    background->post([&] {
        held.set_value();
        std::this_thread::sleep_for(1500ms);
        backgroundBusy = false;
        freed.set_value();
    });
    held.get_future().wait();

    auto deviceQueue = std::make_shared<AsioQueue>("test.device", io);
    auto device = std::make_shared<std::unique_ptr<TestDevice>>();
    deviceQueue->post([deviceQueue, device, port, key, &io] {
        *device = std::make_unique<TestDevice>(deviceQueue, port, key, &io);
        (*device)->connect();
        repeatOn(deviceQueue, [device] {
            if ((*device)->isClosed()) return true;
            if (!(*device)->isReady()) return false;
            (*device)->hello("input-only-v1;" + std::string(Capability::systemActions));
            (*device)->send(Control(Control::Kind::systemAction, 0, 0,
                                    static_cast<std::uint16_t>(Control::SystemAction::notificationCenter)));
            return true;
        });
    });
    const bool done = pressed.get_future().wait_for(10s) == std::future_status::ready;
    freed.get_future().wait();
    EXPECT_TRUE(done) << "the clock item was never pressed";
    EXPECT_TRUE(pressedWhileBusy);

    // Past the limit: a pong that follows any failure notice the action could have caused.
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
