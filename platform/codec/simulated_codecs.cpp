#include "platform/codec/simulated_codecs.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>

#include "platform/media/four_cc.hpp"

namespace kavri {

namespace {

std::atomic<bool> hardwareRefusedFlag{false};
std::atomic<bool> lowLatencyRefusedFlag{false};
std::atomic<bool> h264EncoderMissing{false};
std::atomic<bool> hevcEncoderMissing{false};
std::atomic<std::uint64_t> sessionCount{0};
std::atomic<std::uint64_t> propertyCount{0};
std::atomic<bool> decodedFramesHeldFlag{false};

struct HeldOutput {
    const void* owner;
    std::function<void()> deliver;
};
std::mutex heldLock;
std::deque<HeldOutput> heldOutputs;  // guarded by heldLock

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

void SimulatedCodecs::setDecodedFramesHeld(bool held) { decodedFramesHeldFlag = held; }
bool SimulatedCodecs::decodedFramesHeld() { return decodedFramesHeldFlag; }

std::size_t SimulatedCodecs::heldDecodedFrames() {
    std::lock_guard guard(heldLock);
    return heldOutputs.size();
}

bool SimulatedCodecs::releaseDecodedFrame(std::size_t position) {
    std::function<void()> deliver;
    {
        std::lock_guard guard(heldLock);
        if (position >= heldOutputs.size()) return false;
        const auto at = heldOutputs.begin() + static_cast<std::ptrdiff_t>(position);
        deliver = std::move(at->deliver);
        heldOutputs.erase(at);
    }
    deliver();
    return true;
}

void SimulatedCodecs::holdDecodedFrame(const void* owner, std::function<void()> deliver) {
    std::lock_guard guard(heldLock);
    heldOutputs.push_back({owner, std::move(deliver)});
}

bool SimulatedCodecs::holdsDecodedFrames(const void* owner) {
    std::lock_guard guard(heldLock);
    return std::any_of(heldOutputs.begin(), heldOutputs.end(), [owner](const HeldOutput& held) { return held.owner == owner; });
}

void SimulatedCodecs::dropDecodedFrames(const void* owner) {
    std::deque<HeldOutput> dropped;
    {
        std::lock_guard guard(heldLock);
        auto kept = std::stable_partition(heldOutputs.begin(), heldOutputs.end(),
                                          [owner](const HeldOutput& held) { return held.owner != owner; });
        std::move(kept, heldOutputs.end(), std::back_inserter(dropped));
        heldOutputs.erase(kept, heldOutputs.end());
    }
}

void SimulatedCodecs::reset() {
    hardwareRefusedFlag = false;
    lowLatencyRefusedFlag = false;
    h264EncoderMissing = false;
    hevcEncoderMissing = false;
    decodedFramesHeldFlag = false;
    std::deque<HeldOutput> dropped;
    std::lock_guard guard(heldLock);
    dropped.swap(heldOutputs);
}

}  // namespace kavri
