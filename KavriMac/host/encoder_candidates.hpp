#pragma once

#include <optional>
#include <vector>

#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/media/stream_color.hpp"
#include "KavriMac/media/stream_resolution.hpp"
#include "KavriMac/wire/wire_header.hpp"

namespace kavri {

// One encoder to try for a stream.
struct EncoderCandidate {
    StreamResolution size;
    VideoCodec codec = VideoCodec::h264;
    HEVCProfile profile = HEVCProfile::main;
    bool operator==(const EncoderCandidate&) const = default;
};

// The encoders to try, best first: the stream's size, then its fallback when that differs;
// within a size HEVC before H.264 when the device offered HEVC; within HEVC the 4:4:4 profile
// first when the device's 4:4:4 capability covers that size and rate.
std::vector<EncoderCandidate> encoderCandidates(const StreamResolution& size, const StreamResolution& fallback,
                                                bool hevc, const std::optional<HEVC444Capability>& hevc444, int fps);

}  // namespace kavri
