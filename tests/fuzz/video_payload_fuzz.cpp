/*
 * Decodes arbitrary bytes as a video payload, walks its parts, and checks that decoding from an
 * owned vector gives an equal payload. The same bytes then go through the H.264-only decoder.
 */
#include "KavriMac/wire/video_payload.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#include <vector>

using namespace kavri;

namespace {

void walk(const VideoPayload& payload) {
    std::size_t total = 0;
    for (auto set : payload.parameterSets()) total += set.size();
    for (std::size_t index = 0; index < payload.parameterSetCount(); ++index)
        KAVRI_FUZZ_CHECK(!payload.parameterSet(index).empty());
    total += payload.avcc().size();
    // The parts are separate stretches of the payload, so their sizes together cannot exceed the
    // encoded size.
    KAVRI_FUZZ_CHECK(total <= payload.encoded().size());
    H264Payload::validateNALs(payload.avcc());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no codec byte to read, and size - 1 would wrap around to a huge length.
    if (size == 0) return 0;
    // The first byte picks the codec the frame header named; the rest is the payload.
    auto codec = (data[0] & 1) != 0 ? VideoCodec::hevc : VideoCodec::h264;
    std::span<const std::uint8_t> payload(data + 1, size - 1);
    fuzz::tolerate([&] {
        auto copied = VideoPayload::decode(codec, payload);
        walk(copied);
        auto kept = VideoPayload::decode(codec, std::vector<std::uint8_t>(payload.begin(), payload.end()));
        KAVRI_FUZZ_CHECK(kept == copied);
    });
    fuzz::tolerate([&] {
        auto h264 = H264Payload::decode(payload);
        KAVRI_FUZZ_CHECK(h264.sps().size() + h264.pps().size() + h264.avcc().size() <= payload.size());
    });
    return 0;
}
