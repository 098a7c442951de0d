#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kavri {

// The simulated machine's codec hardware, which tests set up and inspect. Every encoder of this
// layer counts as a hardware encoder unless hardware is refused here.
struct SimulatedCodecs {
    // Sessions that require a hardware encoder fail to be created.
    static void setHardwareRefused(bool refused);
    // Sessions that ask for low-latency rate control fail to be created.
    static void setLowLatencyRefused(bool refused);
    // This Mac has no hardware encoder for `codecType` ('avc1' or 'hvc1'): sessions of that codec
    // that require hardware fail to be created. Decoding is not affected.
    static void setHardwareEncoderMissing(std::uint32_t codecType, bool missing);
    static bool hardwareRefused();
    static bool lowLatencyRefused();
    static bool hardwareEncoderMissing(std::uint32_t codecType);

    // Session creations and property calls made so far, for tests that check a call was skipped.
    static std::uint64_t sessionsCreated();
    static std::uint64_t propertyCalls();
    static void countSessionCreated();
    static void countPropertyCall();

    // The hardware decoder takes its time: the output of every asynchronous decompression waits
    // until the test releases it, and waiting for a session's frames gives up with the
    // decoder-malfunction status while one of them waits, as with a decoder that stopped
    // answering.
    static void setDecodedFramesHeld(bool held);
    static bool decodedFramesHeld();
    static std::size_t heldDecodedFrames();
    // Hands out the held output at `position` (0: the oldest still held) on the caller's thread;
    // false when there is none there.
    static bool releaseDecodedFrame(std::size_t position = 0);
    // For the decompression sessions: keep an output of `owner` back, whether one of its outputs
    // waits, and forget them when it is invalidated.
    static void holdDecodedFrame(const void* owner, std::function<void()> deliver);
    static bool holdsDecodedFrames(const void* owner);
    static void dropDecodedFrames(const void* owner);

    // While recorded, every bit rate a compression session is set up with, and every one it is
    // told once it encodes, in order; none are kept otherwise. Recording starts afresh.
    static void setBitRatesRecorded(bool recorded);
    static std::vector<int> startingBitRates();
    static std::vector<int> bitRateChanges();
    // For the compression sessions: a bit rate set before (`atSetUp`) or after preparing.
    static void recordBitRate(int bitRate, bool atSetUp);

    // The hardware encoder takes its time: while held, the outputs of every compression session
    // wait, each session's in order, until the hold ends or their session is asked to complete
    // its frames.
    static void setEncodedFramesHeld(bool held);
    // For the compression sessions: hands an output of `owner` on now, or keeps it while the
    // hold lasts or an earlier output of `owner` still waits; hands on what waits; forgets what
    // waits when `owner` is invalidated.
    static void passEncodedFrame(const void* owner, std::function<void()> deliver);
    static void releaseEncodedFrames(const void* owner);
    static void dropEncodedFrames(const void* owner);

    // Pictures handed to the compression sessions whose output has been neither handed on nor
    // dropped, held ones included: a test on a virtual clock lets the encoders catch up with it.
    static std::size_t picturesInEncoders();
    // For the compression sessions: a picture went in; `count` of them came out or were dropped.
    static void picturesEntered();
    static void picturesLeft(std::size_t count);

    // Back to the defaults: nothing refused, every encoder present, no output held, no bit rate
    // recorded.
    static void reset();
};

}  // namespace kavri
