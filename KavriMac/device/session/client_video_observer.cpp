/*
 * Gives every callback a default body, so an owner overrides just those it needs.
 */
#include "KavriMac/device/session/client_video_observer.hpp"

namespace kavri {

void ClientVideoObserver::frameRate(int) {}
void ClientVideoObserver::videoSize(int, int, std::uint64_t) {}
void ClientVideoObserver::picture(std::shared_ptr<PixelBuffer>, std::uint64_t, VideoFrameTraceToken,
                                  Acknowledge acknowledge) {
    // Called unconditionally, so `acknowledge` must hold a target: an empty std::function would
    // throw std::bad_function_call here.
    acknowledge();
}
void ClientVideoObserver::videoColor(const VideoColorMetadata&, std::uint64_t) {}
void ClientVideoObserver::decoderHardware(std::optional<bool>, std::optional<std::int32_t>, std::uint64_t) {}
void ClientVideoObserver::videoTiming(const ClientVideoTimingSnapshot&, std::uint64_t) {}

} // namespace kavri
