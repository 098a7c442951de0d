#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kavri {

enum class VideoCodec : std::uint8_t { h264 = 0, hevc = 1 };

std::string_view toString(VideoCodec codec);
std::optional<VideoCodec> videoCodecFromString(std::string_view text);

// The 24-byte big-endian header of every frame. Its per-kind size bounds let a receiver refuse
// a frame before it reads or allocates the payload.
class WireHeader {
public:
    enum class Kind : std::uint8_t { video = 1, acknowledgement = 2, control = 3, blob = 4, audio = 5, microphone = 6 };

    static constexpr std::size_t byteCount = 24;
    static constexpr std::int64_t maximumPayload = 16777216;

    // Throws "invalid payload size or flags" when the kind's rules fail.
    WireHeader(Kind kind, bool keyframe, std::int64_t size, std::uint32_t sequence, std::uint64_t timestamp,
               VideoCodec codec);
    // Reads exactly 24 bytes; throws "invalid Kavri header" or "invalid payload size or flags".
    static WireHeader decode(std::span<const std::uint8_t> data);

    static std::optional<Kind> kindFromRaw(std::uint8_t raw);

    std::array<std::uint8_t, byteCount> encoded() const;

    Kind kind() const { return kind_; }
    bool keyframe() const { return keyframe_; }
    std::int64_t size() const { return size_; }
    std::uint32_t sequence() const { return sequence_; }
    std::uint64_t timestamp() const { return timestamp_; }
    VideoCodec codec() const { return codec_; }

    bool operator==(const WireHeader&) const = default;

private:
    Kind kind_;
    bool keyframe_;
    std::int64_t size_;
    std::uint32_t sequence_;
    std::uint64_t timestamp_;
    VideoCodec codec_;
};

}  // namespace kavri
