#include "platform/codec/simulated_codecs.hpp"

#include <atomic>

#include "platform/media/four_cc.hpp"

namespace kavri {

namespace {

std::atomic<bool> hardwareRefusedFlag{false};
std::atomic<bool> lowLatencyRefusedFlag{false};
std::atomic<bool> h264EncoderMissing{false};
std::atomic<bool> hevcEncoderMissing{false};
std::atomic<std::uint64_t> sessionCount{0};
std::atomic<std::uint64_t> propertyCount{0};

}  // namespace

void SimulatedCodecs::setHardwareRefused(bool refused) { hardwareRefusedFlag = refused; }
void SimulatedCodecs::setLowLatencyRefused(bool refused) { lowLatencyRefusedFlag = refused; }
void SimulatedCodecs::setHardwareEncoderMissing(std::uint32_t codecType, bool missing) {
    if (codecType == VideoCodecType::h264) h264EncoderMissing = missing;
    if (codecType == VideoCodecType::hevc) hevcEncoderMissing = missing;
}
bool SimulatedCodecs::hardwareEncoderMissing(std::uint32_t codecType) {
    return (codecType == VideoCodecType::h264 && h264EncoderMissing) ||
           (codecType == VideoCodecType::hevc && hevcEncoderMissing);
}
bool SimulatedCodecs::hardwareRefused() { return hardwareRefusedFlag; }
bool SimulatedCodecs::lowLatencyRefused() { return lowLatencyRefusedFlag; }
std::uint64_t SimulatedCodecs::sessionsCreated() { return sessionCount; }
std::uint64_t SimulatedCodecs::propertyCalls() { return propertyCount; }
void SimulatedCodecs::countSessionCreated() { ++sessionCount; }
void SimulatedCodecs::countPropertyCall() { ++propertyCount; }

void SimulatedCodecs::reset() {
    hardwareRefusedFlag = false;
    lowLatencyRefusedFlag = false;
    h264EncoderMissing = false;
    hevcEncoderMissing = false;
}

}  // namespace kavri
