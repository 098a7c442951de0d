#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"

namespace kavri::testing {

// A host session and a device session on production queues: strands of a pool of the test's
// own, so its threads (and OpenSSL's state in them) end with the test, and every hop crosses
// threads. The host captures the screen itself. Callbacks the test installs guard its state
// with `lock` and notify `changed`.
class ProductionSessions {
public:
    // `pasteboard`: none for the general one.
    explicit ProductionSessions(std::shared_ptr<Pasteboard> pasteboard = nullptr) {
        auto& io = pool.context();
        HostSessionEnvironment environment;
        environment.queue = hostQueue;
        environment.main = std::make_shared<AsioQueue>("test.main", io);
        environment.background = std::make_shared<AsioQueue>("test.background", io);
        environment.userInitiated = std::make_shared<AsioGlobalQueue>(io);
        environment.encoderCleanup = std::make_shared<AsioQueue>("test.cleanup", io);
        environment.capture = std::make_shared<AsioQueue>("test.capture", io);
        environment.io = &io;
        environment.pasteboard = std::move(pasteboard);
        environment.screenRecordingPermitted = [] { return true; };
        host = HostSession::make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false,
                                 false);

        ClientSessionEnvironment clientEnvironment;
        clientEnvironment.queue = std::make_shared<AsioQueue>("orbitlane.kavri.client", io);
        clientEnvironment.makeLaneQueue = [&io] {
            return std::make_shared<AsioQueue>("orbitlane.kavri.client.video", io);
        };
        clientEnvironment.io = &io;
        client = ClientSession::make(clientEnvironment);
    }

    ~ProductionSessions() { stop(); }
    ProductionSessions(const ProductionSessions&) = delete;
    ProductionSessions& operator=(const ProductionSessions&) = delete;

    // Starts the host on a free loopback port; false when it is not listening within `limit`.
    [[nodiscard]] bool startHost(std::chrono::seconds limit) {
        host->setOnStatus([this](const SessionStatistics& statistics) {
            std::lock_guard guard(lock);
            if (statistics.status == "연결 대기 중") listening_ = true;
            changed.notify_all();
        });
        boost::asio::io_context probeContext;
        boost::asio::ip::tcp::acceptor probe(probeContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port_ = probe.local_endpoint().port();
        probe.close();
        host->start(Pairing(randomUuid(), "Mac", "127.0.0.1", port_, key_));
        return waitFor(limit, [this] { return listening_; });
    }

    // The device connects to the host started last.
    void connect() { client->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", port_, key_)); }

    // Whether `condition`, read under `lock`, holds within `limit`.
    bool waitFor(std::chrono::seconds limit, const std::function<bool()>& condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, condition);
    }

    // Stops both sessions and waits until each queue has run what was posted before, so no
    // callback holding the test's state runs afterwards. Runs once; the destructor calls it too.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        client->stop();
        host->stop();
        // The host reports its stop on its queue.
        for (const auto& queue : {client->queue(), std::shared_ptr<Queue>(hostQueue)}) {
            std::promise<void> drained;
            queue->post([&] { drained.set_value(); });
            drained.get_future().wait();
        }
        host->setOnStatus(nullptr);
    }

    std::mutex lock;
    std::condition_variable changed;
    IoPool pool{4};
    std::shared_ptr<AsioQueue> hostQueue = std::make_shared<AsioQueue>("orbitlane.kavri.host", pool.context());
    std::shared_ptr<HostSession> host;
    std::shared_ptr<ClientSession> client;

private:
    const std::vector<std::uint8_t> key_ = SecureTransport::randomKey();
    std::uint16_t port_ = 0;
    bool listening_ = false;  // under `lock`
    bool stopped_ = false;
};

}  // namespace kavri::testing
