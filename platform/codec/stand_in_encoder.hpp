#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/queue.hpp"
#include "platform/codec/compression_session.hpp"

namespace kavri {

// The simulated machine's video encoder in the form a test drives: while installed, every
// compression session the platform makes is one of these instead of the real encoder. It
// encodes nothing; each picture comes out as a small sample of its own (parameter sets, one unit
// carrying the picture's number) `encodeSeconds` after the previous one is out: one picture at a
// time, in submission order, none held back, as the hardware encoder behaves. Thread-safe.
struct StandInEncoder {
    // One creation of a session, as far as the system code got with it before preparing.
    struct Configuration {
        int width = 0;
        int height = 0;
        std::uint32_t codecType = 0;
        std::string profileLevel;
        bool requiresHardware = false;
        bool lowLatency = false;
        std::optional<int> expectedFrameRate;
        std::optional<int> averageBitRate;
    };

    struct Settings {
        // The time each picture takes inside the encoder.
        double encodeSeconds = 0;
        // The clock that times the encoding, on whose queue the outputs arrive: a test's manual
        // queue makes it deterministic. None: a thread of each session's own on the real clock.
        std::shared_ptr<Queue> clock;
        // Configurations the encoder refuses: the session fails to prepare (encoderNotFound),
        // as a machine without that encoder answers.
        std::function<bool(const Configuration&)> refuses;
        // Sessions fail to be made with a fault of their own, an exception rather than a status,
        // as an allocation failure inside the platform would.
        bool broken = false;
    };

    // Sessions made from now on are stand-ins; the counters start over.
    static void install(Settings settings);
    // Sessions made from now on are the real encoder again.
    static void remove();
    static bool installed();

    // Changes the encode time of pictures submitted from now on.
    static void setEncodeSeconds(double seconds);

    // Every configuration prepared since install, refused ones included, in order.
    static std::vector<Configuration> prepared();
    // Pictures submitted to live stand-in sessions and not yet out of them, now and at most.
    static int inside();
    static int mostInside();
    // Pictures out since install.
    static std::uint64_t encoded();

    // Makes a stand-in session, as CompressionSession::create does.
    static std::int32_t create(std::int32_t width, std::int32_t height, std::uint32_t codecType,
                               const std::optional<EncoderRequirements>& encoderRequirements,
                               CompressionOutputHandler handler, std::shared_ptr<CompressionSession>& session);
};

}  // namespace kavri
