/*
 * Checks the fixed 24-byte wire header: its exact bytes, the size limits of the kinds and which
 * message decode gives for bad input. headerBytes patches a valid encoding so that decode can be
 * shown headers the constructor refuses to build, and errorOf turns a KavriError into text to
 * compare. Structural faults and size faults have separate messages, which is how the tests tell
 * them apart.
 */
#include "KavriMac/wire/wire_header.hpp"

#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kavri {
namespace {

using Kind = WireHeader::Kind;

// An empty result means nothing was thrown; exceptions of other types pass through and fail the
// test.
std::string errorOf(auto&& action) {
    try {
        action();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

std::vector<std::uint8_t> headerBytes(std::uint8_t kind, std::uint8_t codec, std::uint8_t keyframe, std::uint32_t size) {
    // The magic, the version and the bytes from 12 on stay as encoded; only kind, codec, keyframe
    // and the big-endian size in bytes 8 to 11 are replaced.
    WireHeader video(Kind::video, false, 1, 0, 0, VideoCodec::h264);
    auto encoded = video.encoded();
    std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
    bytes[5] = kind;
    bytes[6] = codec;
    bytes[7] = keyframe;
    bytes[8] = static_cast<std::uint8_t>(size >> 24);
    bytes[9] = static_cast<std::uint8_t>(size >> 16);
    bytes[10] = static_cast<std::uint8_t>(size >> 8);
    bytes[11] = static_cast<std::uint8_t>(size);
    return bytes;
}

TEST(WireHeader, EncodesTheDocumentedExampleExactly) {
    WireHeader header(Kind::video, true, 1000, 7, 1, VideoCodec::hevc);
    // 1000 is 0x03E8 in bytes 8 to 11. The fourth constructor argument, 7, fills bytes 12 to 15
    // and the fifth, 1, fills 16 to 23, high byte first.
    std::vector<std::uint8_t> expected{'T', 'R', 'X', 'W', 1, 1, 1, 1, 0, 0, 0x03, 0xE8,
                                       0,   0,   0,   7,   0, 0, 0, 0, 0, 0, 0,    1};
    auto encoded = header.encoded();
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), expected);
    EXPECT_EQ(WireHeader::decode(expected), header);
    static_assert(WireHeader::byteCount == 24);
}

TEST(WireHeader, AppliesThePerKindSizeBounds) {
    struct Row {
        Kind kind;
        std::int64_t size;
        bool keyframe;
        VideoCodec codec;
        bool accepted;
    };
    // Upper limits are tried at the last accepted size and one above. Zero is refused for control
    // and video but is the one size an acknowledgement takes. The keyframe flag and hevc are
    // refused on the non-video rows that set them.
    const Row rows[] = {
        {Kind::control, 16384, false, VideoCodec::h264, true},
        {Kind::control, 16385, false, VideoCodec::h264, false},
        {Kind::control, 0, false, VideoCodec::h264, false},
        {Kind::blob, 131072, false, VideoCodec::h264, true},
        {Kind::blob, 131073, false, VideoCodec::h264, false},
        {Kind::audio, 8192, false, VideoCodec::h264, true},
        {Kind::audio, 8193, false, VideoCodec::h264, false},
        {Kind::microphone, 8192, false, VideoCodec::h264, true},
        {Kind::microphone, 8193, false, VideoCodec::h264, false},
        {Kind::audio, 10, false, VideoCodec::hevc, false},
        {Kind::control, 10, true, VideoCodec::h264, false},
        {Kind::video, 16777216, true, VideoCodec::hevc, true},
        {Kind::video, 16777217, false, VideoCodec::h264, false},
        {Kind::video, 0, false, VideoCodec::h264, false},
        {Kind::video, -1, false, VideoCodec::h264, false},
        {Kind::acknowledgement, 0, false, VideoCodec::h264, true},
        {Kind::acknowledgement, 1, false, VideoCodec::h264, false},
        {Kind::acknowledgement, 0, true, VideoCodec::h264, false},
        {Kind::acknowledgement, 0, false, VideoCodec::hevc, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << int(row.kind) << " size " << row.size);
        auto make = [&] { return WireHeader(row.kind, row.keyframe, row.size, 3, 4, row.codec); };
        if (row.accepted) {
            auto header = make();
            auto encoded = header.encoded();
            EXPECT_EQ(WireHeader::decode(encoded), header);
        } else {
            EXPECT_EQ(errorOf(make), "invalid payload size or flags");
            // The size field has four unsigned bytes, so -1 has no encoding; cast, it would become
            // 4294967295 and test another value.
            if (row.size >= 0 && row.size <= 0xFFFFFFFF) {
                auto bytes = headerBytes(static_cast<std::uint8_t>(row.kind), row.codec == VideoCodec::hevc,
                                         row.keyframe, static_cast<std::uint32_t>(row.size));
                EXPECT_EQ(errorOf([&] { WireHeader::decode(bytes); }), "invalid payload size or flags");
            }
        }
    }
}

TEST(WireHeader, RefusesBadStructureBeforeSizes) {
    auto valid = headerBytes(3, 0, 0, 10);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Kinds 0 and 7 have no size limit to look up, so the kind must be checked before the size.
    // The length must be exactly 24: one byte less or more is refused.
    std::vector<Row> rows{
        {"kind 0", headerBytes(0, 0, 0, 10)},
        {"kind 7", headerBytes(7, 0, 0, 10)},
        {"codec 2", headerBytes(5, 2, 0, 10)},
        {"keyframe 2", headerBytes(1, 0, 2, 10)},
        {"23 bytes", std::vector<std::uint8_t>(valid.begin(), valid.end() - 1)},
        {"empty", {}},
    };
    auto longer = valid;
    longer.push_back(0);
    rows.push_back({"25 bytes", longer});
    auto badMagic = valid;
    badMagic[0] = 'X';
    rows.push_back({"magic", badMagic});
    // Version 2 comes with size 99999 and still gives the header message, so the version settles
    // the outcome whatever the size.
    auto badVersionAndSize = headerBytes(3, 0, 0, 99999);
    badVersionAndSize[4] = 2;
    rows.push_back({"version 2 with a bad size", badVersionAndSize});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { WireHeader::decode(row.bytes); }), "invalid Kavri header");
    }
}

TEST(WireHeader, CodecTextsAreExact) {
    EXPECT_EQ(toString(VideoCodec::hevc), "hevc");
    EXPECT_EQ(videoCodecFromString("h264"), VideoCodec::h264);
    // Matching is case-sensitive, and an unknown text or kind number gives an empty result, not an
    // exception.
    EXPECT_FALSE(videoCodecFromString("H264"));
    EXPECT_FALSE(WireHeader::kindFromRaw(0));
    EXPECT_EQ(WireHeader::kindFromRaw(6), Kind::microphone);
}

}  // namespace
}  // namespace kavri
