/*
 * Builds and reads the payload of a video frame: parameter sets with 2-byte lengths, followed by
 * NAL units with 4-byte lengths. HEVC puts a count byte in front, H.264 does not. Constructing
 * from parts checks the sizes and then writes the buffer; decoding walks an existing buffer,
 * records where each part lies, and applies the same checks. Either way the value ends up with one
 * shared buffer plus offsets into it, and the accessors only cut views from these offsets. An
 * H.264 VideoPayload is made through H264Payload and shares its buffer.
 */
#include "KavriMac/wire/video_payload.hpp"

#include "core/big_endian.hpp"
#include "core/kavri_error.hpp"

#include <algorithm>

namespace kavri {
namespace {

using Slice = detail::PayloadSlice;
using Bytes = std::vector<std::uint8_t>;

constexpr auto maximumPayload = static_cast<std::size_t>(WireHeader::maximumPayload);

bool parameterSetFits(std::size_t size) { return size >= 1 && size <= H264Payload::maximumParameterSet; }

// Takes sizes rather than contents, so the constructor can call it before writing and the reader
// after parsing. The 4 in the sum stands for the two 2-byte length fields.
void checkH264(std::size_t sps, std::size_t pps, std::span<const std::uint8_t> avcc) {
    // Each term is bounded first, so the sum cannot wrap.
    if (!parameterSetFits(sps) || !parameterSetFits(pps) || avcc.empty() || avcc.size() > maximumPayload ||
        sps + pps + avcc.size() + 4 > maximumPayload) {
        throw KavriError::invalid("invalid H264 parameter sets");
    }
    H264Payload::validateNALs(avcc);
}

void checkHevc(std::span<const std::size_t> sets, std::span<const std::uint8_t> avcc) {
    auto invalid = [] { return KavriError::invalid("invalid HEVC parameter sets"); };
    if (sets.size() < VideoPayload::minimumHevcParameterSets || sets.size() > VideoPayload::maximumHevcParameterSets)
        throw invalid();
    // Starts at 1 for the count byte, and each set adds its 2-byte length. Sets of 24, 40 and 8
    // bytes give 1 + 26 + 42 + 10 = 79. An empty `avcc` passes the size test and is refused by the
    // NAL walk instead.
    std::size_t total = 1;
    for (auto size : sets) {
        if (!parameterSetFits(size)) throw invalid();
        total += 2 + size;
    }
    if (avcc.size() > maximumPayload || total + avcc.size() > maximumPayload) throw invalid();
    H264Payload::validateNALs(avcc);
}

Slice readParameterSet(BigEndianReader& reader) {
    auto length = reader.u16();
    if (!length) throw KavriError::invalid("truncated parameter length");
    // The length is compared with the bytes left before the slice is made, so a slice cannot reach
    // past the buffer.
    if (!parameterSetFits(*length) || *length > reader.remaining()) throw KavriError::invalid("truncated parameter set");
    // The position is taken after the length field and before the skip, so the offset points at
    // the first byte of the set itself.
    Slice slice{reader.position(), *length};
    reader.bytes(*length);
    return slice;
}

struct H264Layout {
    Slice sps;
    Slice pps;
};

H264Layout readH264(std::span<const std::uint8_t> data) {
    BigEndianReader reader(data);
    // Braced initializers run from left to right, which guarantees that SPS is read before PPS.
    H264Layout layout{readParameterSet(reader), readParameterSet(reader)};
    checkH264(layout.sps.size, layout.pps.size, reader.rest());
    return layout;
}

std::span<const std::uint8_t> view(const Bytes& bytes, Slice slice) {
    return std::span<const std::uint8_t>(bytes).subspan(slice.offset, slice.size);
}

void writeSet(BigEndianWriter& writer, std::span<const std::uint8_t> set) {
    // The cast loses nothing, because both callers have already limited each set to 4096 bytes.
    writer.u16(static_cast<std::uint16_t>(set.size()));
    writer.bytes(set);
}

}  // namespace

// Offsets count from the start of the whole payload, including the HEVC count byte. Entries of
// `sets` from `count` onwards stay empty.
struct VideoPayload::Layout {
    std::array<Slice, maximumHevcParameterSets> sets{};
    std::size_t count = 0;
    std::size_t avccOffset = 0;
};

// MARK: H264Payload

H264Payload::H264Payload(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                         std::span<const std::uint8_t> avcc) {
    // Must come before any writing, since the length fields and offsets below rely on the checked
    // sizes.
    checkH264(sps.size(), pps.size(), avcc);
    auto bytes = std::make_shared<Bytes>();
    bytes->reserve(4 + sps.size() + pps.size() + avcc.size());
    BigEndianWriter writer(*bytes);
    writeSet(writer, sps);
    writeSet(writer, pps);
    writer.bytes(avcc);
    // Both offsets skip the 2-byte length in front of the set. With a 10-byte SPS and a 4-byte
    // PPS, SPS starts at 2, PPS at 14 and the NAL units at 18.
    sps_ = {2, sps.size()};
    pps_ = {4 + sps.size(), pps.size()};
    bytes_ = std::move(bytes);
}

H264Payload::H264Payload(std::shared_ptr<const Bytes> bytes, Slice sps, Slice pps)
    : bytes_(std::move(bytes)), sps_(sps), pps_(pps) {}

H264Payload H264Payload::decode(std::span<const std::uint8_t> data) {
    auto layout = readH264(data);
    return H264Payload(std::make_shared<const Bytes>(data.begin(), data.end()), layout.sps, layout.pps);
}

H264Payload H264Payload::decode(Bytes&& data) {
    // Parsing precedes the move, so a payload that is refused leaves the caller's buffer
    // untouched. The layout holds offsets, not pointers, and therefore stays valid after the move.
    auto layout = readH264(data);
    return H264Payload(std::make_shared<const Bytes>(std::move(data)), layout.sps, layout.pps);
}

void H264Payload::validateNALs(std::span<const std::uint8_t> avcc) {
    if (avcc.empty()) throw KavriError::invalid("empty frame");
    BigEndianReader reader(avcc);
    // Each round consumes a length and its unit, so the walk ends only on an exact fit. The bytes
    // 00 00 00 02 AA BB pass as one unit; one more byte after them would be a truncated length.
    while (!reader.atEnd()) {
        auto length = reader.u32();
        if (!length) throw KavriError::invalid("truncated NAL length");
        if (*length == 0 || *length > reader.remaining()) throw KavriError::invalid("invalid NAL length");
        reader.bytes(*length);
    }
}

std::span<const std::uint8_t> H264Payload::sps() const { return view(*bytes_, sps_); }
std::span<const std::uint8_t> H264Payload::pps() const { return view(*bytes_, pps_); }
std::span<const std::uint8_t> H264Payload::avcc() const {
    return std::span<const std::uint8_t>(*bytes_).subspan(pps_.offset + pps_.size);
}

// MARK: VideoPayload

VideoPayload::VideoPayload(VideoCodec codec, const std::vector<Bytes>& parameterSets, std::span<const std::uint8_t> avcc)
    : VideoPayload(make(codec, parameterSets, avcc)) {}

// Exists so that the public constructor can delegate to a finished value: the two codecs are built
// by different private constructors, and the choice needs checks first.
VideoPayload VideoPayload::make(VideoCodec codec, const std::vector<Bytes>& parameterSets,
                                std::span<const std::uint8_t> avcc) {
    if (codec == VideoCodec::h264) {
        if (parameterSets.size() != 2) throw KavriError::invalid("invalid H264 parameter sets");
        return VideoPayload(H264Payload(parameterSets[0], parameterSets[1], avcc));
    }
    // The extra slot lets an oversized list be noticed without copying every size.
    std::array<std::size_t, maximumHevcParameterSets + 1> sizes{};
    const auto count = std::min(parameterSets.size(), sizes.size());
    for (std::size_t index = 0; index < count; ++index) sizes[index] = parameterSets[index].size();
    // Too many sets still fail the count rule: `count` is then one above the maximum.
    checkHevc(std::span<const std::size_t>(sizes.data(), count), avcc);

    Layout layout;
    layout.count = parameterSets.size();
    // Has to follow the same order as the writes below. For sets of 24, 40 and 8 bytes the
    // contents start at 3, 29 and 71, and the NAL units at 79.
    std::size_t offset = 1;
    for (std::size_t index = 0; index < layout.count; ++index) {
        layout.sets[index] = {offset + 2, parameterSets[index].size()};
        offset += 2 + parameterSets[index].size();
    }
    layout.avccOffset = offset;
    auto bytes = std::make_shared<Bytes>();
    bytes->reserve(offset + avcc.size());
    BigEndianWriter writer(*bytes);
    writer.u8(static_cast<std::uint8_t>(layout.count));
    for (const auto& set : parameterSets) writeSet(writer, set);
    writer.bytes(avcc);
    return VideoPayload(codec, std::move(bytes), layout);
}

VideoPayload::VideoPayload(VideoCodec codec, std::shared_ptr<const Bytes> bytes, const Layout& layout)
    : codec_(codec), bytes_(std::move(bytes)), sets_(layout.sets), setCount_(layout.count), avccOffset_(layout.avccOffset) {}

// Shares the buffer instead of copying it. The slices already fit, as this form has no count byte,
// and the NAL units begin where PPS ends.
VideoPayload::VideoPayload(const H264Payload& payload)
    : codec_(VideoCodec::h264),
      bytes_(payload.bytes_),
      sets_{payload.sps_, payload.pps_},
      setCount_(2),
      avccOffset_(payload.pps_.offset + payload.pps_.size) {}

VideoPayload::Layout VideoPayload::readHevc(std::span<const std::uint8_t> data) {
    BigEndianReader reader(data);
    auto count = reader.u8();
    // The count is bounded before the loop because it indexes fixed arrays of eight entries.
    if (!count || *count < minimumHevcParameterSets || *count > maximumHevcParameterSets)
        throw KavriError::invalid("invalid HEVC parameter count");
    Layout layout;
    layout.count = *count;
    std::array<std::size_t, maximumHevcParameterSets> sizes{};
    for (std::size_t index = 0; index < layout.count; ++index) {
        layout.sets[index] = readParameterSet(reader);
        sizes[index] = layout.sets[index].size;
    }
    layout.avccOffset = reader.position();
    // Repeats the count and set-size tests already made while reading, and adds the total size
    // bound and the NAL walk.
    checkHevc(std::span<const std::size_t>(sizes.data(), layout.count), reader.rest());
    return layout;
}

VideoPayload VideoPayload::decode(VideoCodec codec, std::span<const std::uint8_t> data) {
    if (codec == VideoCodec::h264) return VideoPayload(H264Payload::decode(data));
    auto layout = readHevc(data);
    return VideoPayload(codec, std::make_shared<const Bytes>(data.begin(), data.end()), layout);
}

VideoPayload VideoPayload::decode(VideoCodec codec, Bytes&& data) {
    if (codec == VideoCodec::h264) return VideoPayload(H264Payload::decode(std::move(data)));
    auto layout = readHevc(data);
    return VideoPayload(codec, std::make_shared<const Bytes>(std::move(data)), layout);
}

std::span<const std::uint8_t> VideoPayload::parameterSet(std::size_t index) const {
    // An accepted set has at least one byte, so an empty view can only mean that the index is out
    // of range.
    if (index >= setCount_) return {};
    return view(*bytes_, sets_[index]);
}

std::vector<std::span<const std::uint8_t>> VideoPayload::parameterSets() const {
    std::vector<std::span<const std::uint8_t>> result;
    result.reserve(setCount_);
    for (std::size_t index = 0; index < setCount_; ++index) result.push_back(view(*bytes_, sets_[index]));
    return result;
}

// Everything after the last parameter set belongs to the NAL units; their length is not stored
// separately.
std::span<const std::uint8_t> VideoPayload::avcc() const { return std::span<const std::uint8_t>(*bytes_).subspan(avccOffset_); }

}  // namespace kavri
