/*
 * Builds the ordered list of encoder settings to try, walking the sizes and adding one entry for
 * each codec and profile that applies.
 */
#include "KavriMac/host/encoder_candidates.hpp"

namespace kavri {

std::vector<EncoderCandidate> encoderCandidates(const StreamResolution& size, const StreamResolution& fallback,
                                                bool hevc, const std::optional<HEVC444Capability>& hevc444, int fps) {
    std::vector<StreamResolution> sizes{size};
    if (!(fallback == size)) sizes.push_back(fallback);
    std::vector<EncoderCandidate> candidates;
    for (const auto& candidate : sizes) {
        if (hevc) {
            if (hevc444 && hevc444->supports(candidate.width, candidate.height, fps))
                candidates.push_back({candidate, VideoCodec::hevc, HEVCProfile::main44410});
            candidates.push_back({candidate, VideoCodec::hevc, HEVCProfile::main});
        }
        // Added for each size whatever was offered, so the list is never empty; two distinct sizes
        // with HEVC and 4:4:4 covering both give six entries.
        candidates.push_back({candidate, VideoCodec::h264, HEVCProfile::main});
    }
    return candidates;
}

}  // namespace kavri
