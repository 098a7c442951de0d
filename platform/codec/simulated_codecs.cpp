/*
 * Process-wide switches, counters and queues through which tests steer the simulated codec
 * sessions. Simple flags and counts are atomics, while the bit-rate lists, the held decoder
 * outputs and the held encoder outputs each have a lock of their own. Decoder outputs are handed
 * on one at a time outside their lock; encoder outputs are handed on under a recursive lock, which
 * fixes their order across threads. Sessions identify themselves by an owner pointer, by which
 * their waiting outputs are found, released or dropped.
 */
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
std::atomic<std::size_t> picturesInside{0};

// One output that waits. The owner pointer serves only as an identity to compare and is not
// dereferenced here; deliver hands the output on when called.
struct HeldOutput {
    const void* owner;
    std::function<void()> deliver;
};
std::mutex heldLock;
std::deque<HeldOutput> heldOutputs;  // guarded by heldLock

std::mutex bitRateLock;
bool bitRatesRecorded = false;       // guarded by bitRateLock
std::vector<int> startingRates;      // guarded by bitRateLock
std::vector<int> changedRates;       // guarded by bitRateLock

// Held while an encoded output is handed on, so each session's outputs keep their order; an
// output handler may invalidate its session on the same thread.
std::recursive_mutex encodedLock;
bool encodedFramesHeldFlag = false;  // guarded by encodedLock
std::deque<HeldOutput> heldEncoded;  // guarded by encodedLock

// Takes the outputs of `owner` out of `held`; the caller lets them go once its lock is released.
std::deque<HeldOutput> takeOutputsOf(std::deque<HeldOutput>& held, const void* owner) {
    // Both groups keep their order. With A1, B1, A2 waiting and A as owner, B1 stays in the queue
    // and A1, A2 are returned in that order.
    auto kept = std::stable_partition(held.begin(), held.end(),
                                      [owner](const HeldOutput& output) { return output.owner != owner; });
    std::deque<HeldOutput> taken(std::make_move_iterator(kept), std::make_move_iterator(held.end()));
    held.erase(kept, held.end());
    return taken;
}

// Hands on, in order, the waiting outputs of `owner` (all of them when null). Under encodedLock.
void deliverEncoded(const void* owner) {
    for (auto at = heldEncoded.begin(); at != heldEncoded.end();) {
        if (owner && at->owner != owner) {
            ++at;
            continue;
        }
        // The entry leaves the queue before it is called, because the handler may re-enter on this
        // thread and add or drop outputs. An entry still in place could then be delivered twice or
        // destroyed while running.
        auto deliver = std::move(at->deliver);
        heldEncoded.erase(at);
        deliver();
        // The handler may have changed the deque, which invalidates iterators, so the search
        // starts again at the front. Outputs of other owners are skipped again, and the loop ends
        // once none of this owner's is left.
        at = heldEncoded.begin();
    }
}

}  // namespace

void SimulatedCodecs::setHardwareRefused(bool refused) { hardwareRefusedFlag = refused; }
void SimulatedCodecs::setLowLatencyRefused(bool refused) { lowLatencyRefusedFlag = refused; }
// A codec type other than these two changes nothing.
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
    // Moved out under the lock but called after it is released: heldLock is not recursive, so a
    // handler that held or dropped an output would otherwise deadlock.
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
    // Declared before the guard so that it is destroyed after the lock is released. Destroying a
    // callback can destroy what it captured, and that may call back into these functions.
    std::deque<HeldOutput> dropped;
    std::lock_guard guard(heldLock);
    dropped = takeOutputsOf(heldOutputs, owner);
}

void SimulatedCodecs::setBitRatesRecorded(bool recorded) {
    std::lock_guard guard(bitRateLock);
    bitRatesRecorded = recorded;
    // Both lists are emptied whether recording is turned on or off, so the rates must be read
    // before it is turned off.
    startingRates.clear();
    changedRates.clear();
}

std::vector<int> SimulatedCodecs::startingBitRates() {
    std::lock_guard guard(bitRateLock);
    return startingRates;
}

std::vector<int> SimulatedCodecs::bitRateChanges() {
    std::lock_guard guard(bitRateLock);
    return changedRates;
}

void SimulatedCodecs::recordBitRate(int bitRate, bool atSetUp) {
    std::lock_guard guard(bitRateLock);
    if (bitRatesRecorded) (atSetUp ? startingRates : changedRates).push_back(bitRate);
}

void SimulatedCodecs::setEncodedFramesHeld(bool held) {
    std::lock_guard guard(encodedLock);
    encodedFramesHeldFlag = held;
    // Delivers everything in arrival order while still holding encodedLock, so an output passed by
    // another thread meanwhile cannot overtake the waiting ones.
    if (!held) deliverEncoded(nullptr);
}

void SimulatedCodecs::passEncodedFrame(const void* owner, std::function<void()> deliver) {
    std::lock_guard guard(encodedLock);
    // An earlier output of the same owner makes this one wait even when the hold is over;
    // otherwise it would come out ahead of it.
    const bool waits = encodedFramesHeldFlag ||
                       std::any_of(heldEncoded.begin(), heldEncoded.end(),
                                   [owner](const HeldOutput& held) { return held.owner == owner; });
    if (waits) return heldEncoded.push_back({owner, std::move(deliver)});
    deliver();
}

void SimulatedCodecs::releaseEncodedFrames(const void* owner) {
    std::lock_guard guard(encodedLock);
    deliverEncoded(owner);
}

void SimulatedCodecs::dropEncodedFrames(const void* owner) {
    std::deque<HeldOutput> dropped;
    std::lock_guard guard(encodedLock);
    dropped = takeOutputsOf(heldEncoded, owner);
    // Held outputs still count as pictures inside, and dropped ones will never run the callback
    // that would hand them on, so they are taken off the count here.
    picturesLeft(dropped.size());
}

std::size_t SimulatedCodecs::picturesInEncoders() { return picturesInside; }

void SimulatedCodecs::picturesEntered() { ++picturesInside; }

// The count is unsigned, so no more pictures may leave than have entered; one too many would wrap
// it to a huge value.
void SimulatedCodecs::picturesLeft(std::size_t count) { picturesInside -= count; }

// The locks are taken one after another, not nested. The session and property counts are left
// running, so a test compares them before and after the calls it checks.
void SimulatedCodecs::reset() {
    hardwareRefusedFlag = false;
    lowLatencyRefusedFlag = false;
    h264EncoderMissing = false;
    hevcEncoderMissing = false;
    decodedFramesHeldFlag = false;
    {
        std::lock_guard guard(bitRateLock);
        bitRatesRecorded = false;
        startingRates.clear();
        changedRates.clear();
    }
    // Collects the outputs of both queues without calling them. It is declared ahead of the guards
    // and so destroyed after heldLock is released, as in dropDecodedFrames.
    std::deque<HeldOutput> dropped;
    {
        std::lock_guard guard(encodedLock);
        encodedFramesHeldFlag = false;
        dropped.swap(heldEncoded);
        picturesLeft(dropped.size());
    }
    std::lock_guard guard(heldLock);
    dropped.insert(dropped.end(), std::make_move_iterator(heldOutputs.begin()),
                   std::make_move_iterator(heldOutputs.end()));
    heldOutputs.clear();
}

}  // namespace kavri
