#pragma once

#include "KavriMac/wire/wire_header.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kavri {

namespace detail {
// Where one part of a payload lies in its wire form.
struct PayloadSlice {
    std::size_t offset = 0;
    std::size_t size = 0;
};
}  // namespace detail

// The H.264 form of a video frame: SPS, PPS and length-prefixed NAL units.
//
// The value keeps its wire form in one shared, immutable buffer and hands out views of it, so
// copies are cheap and reading a frame copies its bytes at most once (never, when the receive
// buffer is handed over). Views stay valid while any copy of the value lives.
class H264Payload {
public:
    static constexpr std::size_t maximumParameterSet = 4096;

    // Throws "invalid H264 parameter sets" for an empty or oversized set, an empty `avcc` or a
    // payload over the frame bound, then applies the NAL walk.
    H264Payload(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps, std::span<const std::uint8_t> avcc);

    // Reads the wire form, copying it once.
    static H264Payload decode(std::span<const std::uint8_t> data);
    // Reads the wire form and keeps the buffer itself.
    static H264Payload decode(std::vector<std::uint8_t>&& data);

    // Throws "empty frame", "truncated NAL length" or "invalid NAL length" unless `avcc` is a
    // run of NAL units, each with a non-zero 4-byte big-endian length, filling it exactly.
    static void validateNALs(std::span<const std::uint8_t> avcc);

    std::span<const std::uint8_t> sps() const;
    std::span<const std::uint8_t> pps() const;
    std::span<const std::uint8_t> avcc() const;
    const std::vector<std::uint8_t>& encoded() const { return *bytes_; }

    bool operator==(const H264Payload& other) const { return *bytes_ == *other.bytes_; }

private:
    friend class VideoPayload;
    using Slice = detail::PayloadSlice;

    H264Payload(std::shared_ptr<const std::vector<std::uint8_t>> bytes, Slice sps, Slice pps);

    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    Slice sps_;
    Slice pps_;
};

// One encoded picture with the parameter sets of its codec; the same sharing rules as
// H264Payload apply.
class VideoPayload {
public:
    static constexpr std::size_t minimumHevcParameterSets = 3;
    static constexpr std::size_t maximumHevcParameterSets = 8;

    // The encoder's checked constructor. HEVC takes 3 ... 8 sets and refuses anything else with
    // "invalid HEVC parameter sets"; H.264 takes exactly SPS and PPS and refuses anything else
    // with "invalid H264 parameter sets". Then the NAL walk of `avcc`.
    VideoPayload(VideoCodec codec, const std::vector<std::vector<std::uint8_t>>& parameterSets,
                 std::span<const std::uint8_t> avcc);

    // Reads a payload received with `codec`, copying it once.
    static VideoPayload decode(VideoCodec codec, std::span<const std::uint8_t> data);
    // Reads a payload received with `codec` and keeps the buffer itself.
    static VideoPayload decode(VideoCodec codec, std::vector<std::uint8_t>&& data);

    VideoCodec codec() const { return codec_; }
    std::size_t parameterSetCount() const { return setCount_; }
    std::span<const std::uint8_t> parameterSet(std::size_t index) const;
    std::vector<std::span<const std::uint8_t>> parameterSets() const;
    std::span<const std::uint8_t> avcc() const;
    // The wire form: HEVC with its count byte, H.264 without.
    const std::vector<std::uint8_t>& encoded() const { return *bytes_; }

    bool operator==(const VideoPayload& other) const { return codec_ == other.codec_ && *bytes_ == *other.bytes_; }

private:
    using Slice = detail::PayloadSlice;
    struct Layout;

    VideoPayload(VideoCodec codec, std::shared_ptr<const std::vector<std::uint8_t>> bytes, const Layout& layout);
    explicit VideoPayload(const H264Payload& payload);
    static VideoPayload make(VideoCodec codec, const std::vector<std::vector<std::uint8_t>>& parameterSets,
                             std::span<const std::uint8_t> avcc);
    static Layout readHevc(std::span<const std::uint8_t> data);

    VideoCodec codec_;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::array<Slice, maximumHevcParameterSets> sets_{};
    std::size_t setCount_ = 0;
    std::size_t avccOffset_ = 0;
};

}  // namespace kavri
