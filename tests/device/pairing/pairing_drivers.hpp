/*
 * Wraps the host and client pairing adapters so that tests can run them against each other on
 * loopback. Each driver builds its adapter on the loopback's queue and io, keeps peers in memory
 * and appends the reported outputs to a vector. Tests pump the loopback and poll the small query
 * methods to learn how far the exchange has come.
 */
#pragma once

#include "KavriMac/device/pairing/direct_pairing_client_adapter.hpp"
#include "KavriMac/device/pairing/direct_pairing_host_adapter.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "loopback_peers.hpp"
#include "pairing_fixture.hpp"

#include <vector>

namespace kavri::testing {

// Passed to the adapters as their environment by default; a test can hand over a different one
// through the constructors.
inline const DirectFeature::Environment directOn{{"KAVRI_DIRECT", "1"}};

// A host driver on loopback with in-memory stores, recording what it reports.
struct HostDriver {
    std::shared_ptr<MemoryDirectPeerStore> store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::host);
    // Has to stay above the removed-peer store, which is built from it during member
    // initialisation.
    MemoryUserDefaults defaults;
    std::shared_ptr<DirectRemovedPeerStore> removed = std::make_shared<DirectRemovedPeerStore>(defaults);
    std::shared_ptr<DirectPairingHostAdapter> adapter;
    std::vector<DirectPairingOutput> outputs;
    // Stays 0 until the adapter reports its listening port, so a client needs that report before
    // it can connect.
    std::uint16_t port = 0;
    int windowsClosed = 0;
    int machinesMade = 0;

    HostDriver(PairingLoopback& loopback, const DirectFeature::Environment& environment = directOn,
               DirectPairingHostAdapter::MakeMachine makeMachine = nullptr) {
        // The default factory builds a fresh host machine on each call and counts it. A factory
        // supplied by a test replaces it whole, so machinesMade then stays 0.
        if (!makeMachine) makeMachine = [this] { ++machinesMade; return makeHost(); };
        adapter = DirectPairingHostAdapter::make(loopback.queue, store, removed, std::move(makeMachine),
                                                 {.loopbackOnly = true, .environment = environment, .io = &loopback.io});
        // These callbacks capture this, so a driver must not be copied or moved after
        // construction.
        adapter->onListening = [this](std::uint16_t listening) { port = listening; };
        adapter->onOutput = [this](const DirectPairingOutput& output) { outputs.push_back(output); };
        adapter->onWindowClosed = [this] { ++windowsClosed; };
    }
    // True once at least that many code requests have been reported, so asked(2) waits for a
    // second one.
    bool asked(std::size_t times) const {
        std::size_t count = 0;
        for (const auto& output : outputs) count += output.kind() == DirectPairingOutput::Kind::askCode;
        return count >= times;
    }
};

// A device driver on loopback with an in-memory store, recording what it reports.
struct ClientDriver {
    std::shared_ptr<MemoryDirectPeerStore> store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::client);
    std::shared_ptr<DirectPairingClientAdapter> adapter;
    std::vector<DirectPairingOutput> outputs;

    ClientDriver(PairingLoopback& loopback, DirectPairingClient machine = makeClient(),
                 const DirectFeature::Environment& environment = directOn) {
        adapter = DirectPairingClientAdapter::make(loopback.queue, store, std::move(machine),
                                                   {.environment = environment, .io = &loopback.io});
        adapter->onOutput = [this](const DirectPairingOutput& output) { outputs.push_back(output); };
    }
    std::optional<std::string> code() const {
        // Returns the code shown first, even if a later output shows another.
        for (const auto& output : outputs)
            if (output.kind() == DirectPairingOutput::Kind::showCode) return output.code();
        return std::nullopt;
    }
    bool ended() const {
        // Looks at the last output only; an empty list means the exchange has not ended.
        return !outputs.empty() && (outputs.back().kind() == DirectPairingOutput::Kind::paired ||
                                    outputs.back().kind() == DirectPairingOutput::Kind::failed);
    }
};

}  // namespace kavri::testing
