#include "platform/codec/simulated_codecs.hpp"

#include <atomic>

namespace kavri {

namespace {

std::atomic<bool> hardwareRefusedFlag{false};
std::atomic<bool> lowLatencyRefusedFlag{false};
std::atomic<std::uint64_t> sessionCount{0};
std::atomic<std::uint64_t> propertyCount{0};

}  // namespace

void SimulatedCodecs::setHardwareRefused(bool refused) { hardwareRefusedFlag = refused; }
void SimulatedCodecs::setLowLatencyRefused(bool refused) { lowLatencyRefusedFlag = refused; }
bool SimulatedCodecs::hardwareRefused() { return hardwareRefusedFlag; }
bool SimulatedCodecs::lowLatencyRefused() { return lowLatencyRefusedFlag; }
std::uint64_t SimulatedCodecs::sessionsCreated() { return sessionCount; }
std::uint64_t SimulatedCodecs::propertyCalls() { return propertyCount; }
void SimulatedCodecs::countSessionCreated() { ++sessionCount; }
void SimulatedCodecs::countPropertyCall() { ++propertyCount; }

void SimulatedCodecs::reset() {
    hardwareRefusedFlag = false;
    lowLatencyRefusedFlag = false;
}

}  // namespace kavri
