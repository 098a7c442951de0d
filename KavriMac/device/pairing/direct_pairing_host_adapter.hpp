#pragma once

#include "KavriMac/device/pairing/direct_pairing_host.hpp"
#include "KavriMac/device/pairing/pairing_channel.hpp"
#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_removed_peer_store.hpp"
#include "core/queue.hpp"
#include "platform/network/network_listener.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kavri {

// The host's pairing driver: opens a 120-second window, listens for plain TCP on any port, runs
// one attempt at a time with a fresh machine per connection, turns others away as busy, passes
// on the typed code, stores the paired device and stops when the window ends. Does nothing
// unless the direct route is on.
//
// Runs entirely on `queue`: the public operations hop there and return at once; callbacks are
// called there. Work it schedules holds it weakly: an adapter its owner drops stops reacting.
class DirectPairingHostAdapter : public std::enable_shared_from_this<DirectPairingHostAdapter> {
public:
    using MakeMachine = std::function<DirectPairingHost()>;

    struct Options {
        bool loopbackOnly = false;
        DirectFeature::Environment environment = DirectFeature::processEnvironment();
        // The sockets' io_context; the process's pool when none. Must outlive the adapter.
        boost::asio::io_context* io = nullptr;
    };

    // `removed` none: the list in the standard user defaults. `makeMachine` may throw; it is
    // called once for every accepted connection.
    static std::shared_ptr<DirectPairingHostAdapter> make(std::shared_ptr<Queue> queue,
                                                         std::shared_ptr<DirectPeerStoring> store,
                                                         std::shared_ptr<DirectRemovedPeerStore> removed,
                                                         MakeMachine makeMachine, Options options);

    void open();
    void close();
    // Passed on as typed.
    void userEntered(std::string code);
    void abort(DirectPairingFailure failure);

    // Set on the queue, or before open().
    std::function<void(std::uint16_t port)> onListening;
    std::function<void(const DirectPairingOutput&)> onOutput;
    std::function<void()> onWindowClosed;

private:
    DirectPairingHostAdapter(std::shared_ptr<Queue> queue, std::shared_ptr<DirectPeerStoring> store,
                             std::shared_ptr<DirectRemovedPeerStore> removed, MakeMachine makeMachine, Options options);

    void hop(void (DirectPairingHostAdapter::*step)());
    void openOnQueue();
    void accept(const std::shared_ptr<NetworkConnection>& connection);
    void startAttempt(const std::shared_ptr<NetworkConnection>& connection);
    void turnAway(const std::shared_ptr<NetworkConnection>& connection);
    void received(const std::vector<std::uint8_t>& frame);
    void deliver(const DirectPairingOutputs& outputs);
    void finish(bool success);
    void stop();
    void report(const DirectPairingOutput& output);

    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<DirectPeerStoring> store_;
    const std::shared_ptr<DirectRemovedPeerStore> removed_;
    const MakeMachine makeMachine_;
    const bool enabled_;
    const bool loopbackOnly_;
    boost::asio::io_context* const io_;

    std::optional<DirectPairingWindow> window_;
    std::shared_ptr<NetworkListener> listener_;
    std::shared_ptr<PairingChannel> active_;
    std::vector<std::shared_ptr<PairingChannel>> busy_;
    std::optional<DirectPairingHost> machine_;
    TimerHandle windowTimeout_;
};

}  // namespace kavri
