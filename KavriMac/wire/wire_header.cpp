/*
 * Encodes, decodes and checks the fixed header in front of each frame. The constructor is the
 * single gate for the rules on size, flags and codec, so a header built by a sender and one read
 * from the wire meet the same limits. decode first checks the layout and the raw byte values, then
 * passes the fields to that constructor; encoded writes them back at the same offsets.
 */
#include "KavriMac/wire/wire_header.hpp"

#include "KavriMac/wire/audio_stream.hpp"
#include "KavriMac/wire/clipboard.hpp"
#include "core/big_endian.hpp"
#include "core/kavri_error.hpp"

#include <algorithm>

namespace kavri {
namespace {

constexpr std::array<std::uint8_t, 4> magic{'T', 'R', 'X', 'W'};
constexpr std::uint8_t version = 1;

bool followsKindRules(WireHeader::Kind kind, bool keyframe, std::int64_t size, VideoCodec codec) {
    if (size < 0 || size > WireHeader::maximumPayload) return false;
    // Kinds other than video have no use for the keyframe and codec fields, so these must hold
    // false and h264. A control frame of 16384 bytes passes, one of 16385 or 0 does not.
    auto plain = [&](std::int64_t limit) { return size >= 1 && size <= limit && !keyframe && codec == VideoCodec::h264; };
    switch (kind) {
        case WireHeader::Kind::video: return size >= 1;
        case WireHeader::Kind::acknowledgement: return size == 0 && !keyframe && codec == VideoCodec::h264;
        case WireHeader::Kind::control: return plain(16384);
        case WireHeader::Kind::blob: return plain(Clipboard::chunkBytes);
        case WireHeader::Kind::audio:
        case WireHeader::Kind::microphone: return plain(AudioStream::maximumPacket);
    }
    // Reached only by a value outside the enumerators, which is refused.
    return false;
}

}  // namespace

std::string_view toString(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

std::optional<VideoCodec> videoCodecFromString(std::string_view text) {
    if (text == "h264") return VideoCodec::h264;
    if (text == "hevc") return VideoCodec::hevc;
    return std::nullopt;
}

WireHeader::WireHeader(Kind kind, bool keyframe, std::int64_t size, std::uint32_t sequence, std::uint64_t timestamp,
                       VideoCodec codec)
    : kind_(kind), keyframe_(keyframe), size_(size), sequence_(sequence), timestamp_(timestamp), codec_(codec) {
    if (!followsKindRules(kind, keyframe, size, codec)) throw KavriError::invalid("invalid payload size or flags");
}

std::optional<WireHeader::Kind> WireHeader::kindFromRaw(std::uint8_t raw) {
    // The bounds mirror the first and last enumerators, so a new kind must widen them or decode
    // will reject it.
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<Kind>(raw);
}

WireHeader WireHeader::decode(std::span<const std::uint8_t> data) {
    auto invalid = [] { return KavriError::invalid("invalid Kavri header"); };
    // The exact length makes the fixed indexes below valid, and the unchecked reads too: after 8
    // bytes, 4 + 4 + 8 fill the remaining 16.
    if (data.size() != byteCount) throw invalid();
    if (!std::equal(magic.begin(), magic.end(), data.begin())) throw invalid();
    if (data[4] != version) throw invalid();
    auto kind = kindFromRaw(data[5]);
    // Flag bytes must be exactly 0 or 1, so a header that decodes also encodes back to the same
    // bytes.
    if (!kind || data[6] > 1 || data[7] > 1) throw invalid();
    BigEndianReader reader(data.subspan(8));
    auto size = *reader.u32();
    auto sequence = *reader.u32();
    auto timestamp = *reader.u64();
    return WireHeader(*kind, data[7] == 1, size, sequence, timestamp, data[6] == 1 ? VideoCodec::hevc : VideoCodec::h264);
}

std::array<std::uint8_t, WireHeader::byteCount> WireHeader::encoded() const {
    // Written in place: senders encode a header per frame, so no vector on the way.
    std::array<std::uint8_t, byteCount> out{};
    auto put = [&out](std::size_t offset, std::uint64_t value, std::size_t width) {
        // Writes the highest byte first. For 16384 in 4 bytes the shifts are 24, 16, 8 and 0,
        // giving 00 00 40 00.
        for (std::size_t index = 0; index < width; ++index)
            out[offset + index] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - index)));
    };
    std::copy(magic.begin(), magic.end(), out.begin());
    out[4] = version;
    out[5] = static_cast<std::uint8_t>(kind_);
    out[6] = codec_ == VideoCodec::hevc ? 1 : 0;
    out[7] = keyframe_ ? 1 : 0;
    // The constructor keeps the size between 0 and 16777216, so narrowing it to 32 bits loses
    // nothing.
    put(8, static_cast<std::uint32_t>(size_), 4);
    put(12, sequence_, 4);
    put(16, timestamp_, 8);
    return out;
}

}  // namespace kavri
