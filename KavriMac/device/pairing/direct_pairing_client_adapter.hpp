#pragma once

#include "KavriMac/device/pairing/direct_pairing_client.hpp"
#include "KavriMac/device/pairing/pairing_channel.hpp"
#include "KavriMac/direct/direct_feature.hpp"
#include "core/queue.hpp"
#include "platform/network/network_parameters.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>

namespace kavri {

// The device's pairing driver: connects to a host's pairing port, drives its one machine and
// stores the paired host. Does nothing unless the direct route is on. An attempt that ends
// without an abort frame (the host closed, or a protocol fault) reports nothing.
//
// Runs entirely on `queue`, as the host's driver does.
class DirectPairingClientAdapter : public std::enable_shared_from_this<DirectPairingClientAdapter> {
public:
    struct Options {
        DirectFeature::Environment environment = DirectFeature::processEnvironment();
        // The sockets' io_context; the process's pool when none. Must outlive the adapter.
        boost::asio::io_context* io = nullptr;
    };

    static std::shared_ptr<DirectPairingClientAdapter> make(std::shared_ptr<Queue> queue,
                                                           std::shared_ptr<DirectPeerStoring> store,
                                                           DirectPairingClient machine, Options options);

    void connect(NetworkEndpoint endpoint);
    void abort(DirectPairingFailure failure);

    // Set on the queue, or before connect().
    std::function<void(const DirectPairingOutput&)> onOutput;

private:
    DirectPairingClientAdapter(std::shared_ptr<Queue> queue, std::shared_ptr<DirectPeerStoring> store,
                               DirectPairingClient machine, Options options);

    void connectOnQueue(const NetworkEndpoint& endpoint);
    void step(DirectPairingOutputs (DirectPairingClientAdapter::*run)(const std::vector<std::uint8_t>&),
              const std::vector<std::uint8_t>& frame);
    DirectPairingOutputs startMachine(const std::vector<std::uint8_t>&);
    DirectPairingOutputs receiveFrame(const std::vector<std::uint8_t>& frame);
    void deliver(const DirectPairingOutputs& outputs);
    void stop();

    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<DirectPeerStoring> store_;
    DirectPairingClient machine_;
    const bool enabled_;
    boost::asio::io_context* const io_;
    std::shared_ptr<PairingChannel> channel_;
};

}  // namespace kavri
