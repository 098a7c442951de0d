#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "tests/support/test_device.hpp"
#include "tests/support/free_port.hpp"

namespace kavri::testing {
namespace {

// What the session's threads report, read by the test thread under the lock.
struct Ledger {
    std::mutex lock;
    std::condition_variable changed;
    int made = 0;
    std::vector<Uuid> closed;
    int devicesGone = 0;

    template <typename Predicate>
    bool waitFor(Predicate done) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return done(); });
    }
};

// Sessions, devices and stops from several threads at once: whatever the interleaving, every
// pipeline that was made closes exactly once, and a stop leaves none behind.
TEST(HostSessionRaceTest, EveryPipelineClosesExactlyOnce) {
    // A pool of the test's own, so its threads (and OpenSSL's state in them) end with the test.
    IoPool pool(4);
    auto& io = pool.context();
    // Screen devices stream through the real capture path: plain pictures, an encoder that
    // answers on a thread of its own at once.
    SimulatedScreen::shared().setPlainPictures(true);
    StandInEncoder::install({});
    const std::vector<std::uint8_t> key(32, 0x3D);
    int pipelinesMade = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto ledger = std::make_shared<Ledger>();
        auto sessionQueue = std::make_shared<AsioQueue>("orbitlane.kavri.host", io);
        HostSessionEnvironment environment;
        environment.queue = sessionQueue;
        environment.main = std::make_shared<AsioQueue>("test.main", io);
        environment.background = std::make_shared<AsioQueue>("test.background", io);
        environment.userInitiated = std::make_shared<AsioGlobalQueue>(io);
        environment.encoderCleanup = std::make_shared<AsioQueue>("test.cleanup", io);
        environment.screenRecordingPermitted = [] { return true; };
        environment.io = &io;
        auto session = HostSession::make(
            std::move(environment),
            [ledger] {
                std::lock_guard guard(ledger->lock);
                ++ledger->made;
                return std::make_unique<InputSink>();
            },
            true, false, false);
        session->setOnPipelineClosed([ledger](const Uuid& id) {
            std::lock_guard guard(ledger->lock);
            ledger->closed.push_back(id);
            ledger->changed.notify_all();
        });

        auto port = freeLoopbackPort();
        Pairing pairing(randomUuid(), "Race Mac", "127.0.0.1", port, key);
        session->start(pairing);

        std::vector<Uuid> identities = {randomUuid(), randomUuid(), randomUuid()};
        std::vector<std::string> roles = {"", "input-only-v1", "handoff-v1", "input-only-v1;handoff-v1"};
        struct Slot {
            std::shared_ptr<AsioQueue> queue;
            std::shared_ptr<std::unique_ptr<TestDevice>> device;
        };
        std::vector<Slot> slots;
        int actions = 4 + static_cast<int>(random() % 8);
        for (int action = 0; action < actions; ++action) {
            switch (random() % 6) {
            case 0:
            case 1:
            case 2: {
                Slot slot{std::make_shared<AsioQueue>("test.device", io), std::make_shared<std::unique_ptr<TestDevice>>()};
                std::string features = roles[random() % roles.size()];
                if (random() % 3 != 0)
                    features += ";" + TestDevice::identity(identities[random() % identities.size()], DeviceKind::iPad);
                auto deviceQueue = slot.queue;
                slot.queue->post([deviceQueue, holder = slot.device, port, key, features, &io] {
                    *holder = std::make_unique<TestDevice>(deviceQueue, port, key, &io);
                    auto* device = holder->get();
                    (*holder)->connect();
                    // Hello as soon as TLS is up; the device's queue checks every few ms.
                    auto tries = std::make_shared<int>(0);
                    auto check = std::make_shared<std::function<void()>>();
                    std::weak_ptr<std::function<void()>> weakCheck = check;
                    *check = [device, features, tries, weakCheck, deviceQueue, holder] {
                        if (holder->get() != device || device->isClosed() || ++*tries > 2000) return;
                        if (device->isReady()) return device->hello(features);
                        if (auto again = weakCheck.lock()) deviceQueue->after(0.002, [again] { (*again)(); });
                    };
                    // The check holds itself through the timer it schedules until it stops.
                    (*check)();
                });
                slots.push_back(slot);
                break;
            }
            case 3:
                if (!slots.empty()) {
                    auto& slot = slots[random() % slots.size()];
                    slot.queue->post([holder = slot.device] {
                        if (*holder) (*holder)->close();
                    });
                }
                break;
            case 4:
                session->stop();
                break;
            case 5:
                session->start(pairing);
                break;
            }
            if (random() % 2) std::this_thread::yield();
        }

        // Let some handshakes and hellos land, then stop for good.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        session->stop();
        ASSERT_TRUE(ledger->waitFor([&] { return static_cast<int>(ledger->closed.size()) == ledger->made; }));
        // Nothing made after the stop: a queued round trip finds the count unchanged.
        std::promise<void> drained;
        sessionQueue->post([&drained] { drained.set_value(); });
        drained.get_future().wait();
        for (auto& slot : slots) {
            slot.queue->post([holder = slot.device, ledger] {
                holder->reset();
                std::lock_guard guard(ledger->lock);
                ++ledger->devicesGone;
                ledger->changed.notify_all();
            });
        }
        ASSERT_TRUE(ledger->waitFor([&] { return ledger->devicesGone == static_cast<int>(slots.size()); }));
        std::lock_guard guard(ledger->lock);
        std::set<Uuid> distinct(ledger->closed.begin(), ledger->closed.end());
        EXPECT_EQ(distinct.size(), ledger->closed.size());
        EXPECT_EQ(static_cast<int>(ledger->closed.size()), ledger->made);
        pipelinesMade += ledger->made;
    }
    // The seeds do reach TLS and beyond, not only refused connections.
    EXPECT_GT(pipelinesMade, 0);
    StandInEncoder::remove();
    SimulatedScreen::shared().reset();
}

}  // namespace
}  // namespace kavri::testing
