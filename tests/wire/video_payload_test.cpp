/*
 * Checks the byte layout that VideoPayload and H264Payload write and read, and the errors they
 * raise. A payload is a run of parameter sets, each behind a two-byte length, then NAL units
 * behind four-byte lengths, all big-endian; HEVC puts a count byte first, while H.264 holds
 * exactly two sets and no count. Hand-written byte constants serve as the reference in both
 * directions, and concat, u16, u32 and lengthPrefixedSet assemble the damaged or oversized inputs.
 */
#include "KavriMac/wire/video_payload.hpp"

#include "tests/wire/wire_test_support.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using test::errorOf;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The high byte goes first, so 4097 (0x1001) becomes 0x10, 0x01; values above 65535 would lose
// their upper bits.
Bytes u16(std::size_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }
Bytes u32(std::size_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
Bytes lengthPrefixedSet(const Bytes& set) { return concat({u16(set.size()), set}); }

const Bytes vps{0x40, 0x01};
const Bytes hevcSps{0x42, 0x01, 0x01};
const Bytes hevcPps{0x44};
// Two units: length 3 with 0x26 0x01 0xAF, then length 1 with 0x02.
const Bytes hevcAvcc{0, 0, 0, 3, 0x26, 0x01, 0xAF, 0, 0, 0, 1, 0x02};
const Bytes hevcWire{3, 0, 2, 0x40, 0x01, 0, 3, 0x42, 0x01, 0x01, 0, 1, 0x44,
                     0, 0, 0, 3, 0x26, 0x01, 0xAF, 0, 0, 0, 1, 0x02};

const Bytes sps{0x67, 0x42, 0x00, 0x1F};
const Bytes pps{0x68, 0xCE};
const Bytes h264Avcc{0, 0, 0, 2, 0x65, 0x88};
const Bytes h264Wire{0, 4, 0x67, 0x42, 0x00, 0x1F, 0, 2, 0x68, 0xCE, 0, 0, 0, 2, 0x65, 0x88};

Bytes spanBytes(std::span<const std::uint8_t> view) { return {view.begin(), view.end()}; }

TEST(VideoPayload, EncodesHevcExactly) {
    VideoPayload payload(VideoCodec::hevc, {vps, hevcSps, hevcPps}, hevcAvcc);
    EXPECT_EQ(payload.encoded(), hevcWire);

    auto read = VideoPayload::decode(VideoCodec::hevc, hevcWire);
    EXPECT_EQ(read, payload);
    ASSERT_EQ(read.parameterSetCount(), 3U);
    EXPECT_EQ(spanBytes(read.parameterSet(0)), vps);
    EXPECT_EQ(spanBytes(read.parameterSet(1)), hevcSps);
    EXPECT_EQ(spanBytes(read.parameterSet(2)), hevcPps);
    // An index past the last set gives an empty view instead of an error.
    EXPECT_TRUE(read.parameterSet(3).empty());
    EXPECT_EQ(spanBytes(read.avcc()), hevcAvcc);
}

TEST(VideoPayload, EncodesH264ExactlyWithoutACountByte) {
    VideoPayload payload(VideoCodec::h264, {sps, pps}, h264Avcc);
    EXPECT_EQ(payload.encoded(), h264Wire);
    EXPECT_EQ(H264Payload(sps, pps, h264Avcc).encoded(), h264Wire);

    auto read = VideoPayload::decode(VideoCodec::h264, h264Wire);
    EXPECT_EQ(read, payload);
    EXPECT_EQ(read.codec(), VideoCodec::h264);
    ASSERT_EQ(read.parameterSets().size(), 2U);
    EXPECT_EQ(spanBytes(read.parameterSets()[0]), sps);
    EXPECT_EQ(spanBytes(read.parameterSets()[1]), pps);
    EXPECT_EQ(spanBytes(read.avcc()), h264Avcc);

    auto h264 = H264Payload::decode(h264Wire);
    EXPECT_EQ(spanBytes(h264.sps()), sps);
    EXPECT_EQ(spanBytes(h264.pps()), pps);
    EXPECT_EQ(spanBytes(h264.avcc()), h264Avcc);
}

TEST(VideoPayload, ReadsAHandedOverBufferWithoutCopying) {
    Bytes received = hevcWire;
    const auto* storage = received.data();
    auto payload = VideoPayload::decode(VideoCodec::hevc, std::move(received));
    // Moving a vector hands over its heap buffer, so an equal pointer shows that decode kept it.
    // The NAL units start at 13: one count byte, then sets of 2+2, 2+3 and 2+1 bytes.
    EXPECT_EQ(payload.encoded().data(), storage);
    EXPECT_EQ(payload.avcc().data(), storage + 13);

    Bytes h264 = h264Wire;
    const auto* h264Storage = h264.data();
    auto read = VideoPayload::decode(VideoCodec::h264, std::move(h264));
    // Without a count byte the sets take 2+4 and 2+2 bytes, which puts the units at 10.
    EXPECT_EQ(read.avcc().data(), h264Storage + 10);

    // A copy of the value shares the bytes and keeps them alive.
    std::optional<VideoPayload> original = payload;
    VideoPayload copy = *original;
    original.reset();
    // payload still shared the same bytes, so it is replaced too, which leaves copy as their last
    // owner.
    payload = VideoPayload(VideoCodec::h264, {sps, pps}, h264Avcc);
    EXPECT_EQ(copy.encoded().data(), storage);
    EXPECT_EQ(spanBytes(copy.avcc()), hevcAvcc);
}

TEST(VideoPayload, ReadingErrorsComeInReadingOrder) {
    const Bytes set3{0xAA, 0xBB, 0xCC};
    struct Case {
        const char* name;
        Bytes data;
        std::string error;
    };
    // A count of 9 is refused from that byte alone, before a missing set length is noticed. The
    // 4097-byte set is fully present, so the size limit stops it and not a shortage of data,
    // whereas the set of length 10 has only 2 bytes left. The last three rows append to a complete
    // payload, so its two units must pass before the fault is reached.
    const std::vector<Case> cases{
        {"empty", {}, "invalid HEVC parameter count"},
        {"count 2", concat({{2}, lengthPrefixedSet(vps), lengthPrefixedSet(hevcSps), hevcAvcc}),
         "invalid HEVC parameter count"},
        {"count 9", {9}, "invalid HEVC parameter count"},
        {"ends after the second set", concat({{3}, lengthPrefixedSet(vps), lengthPrefixedSet(hevcSps)}),
         "truncated parameter length"},
        {"one byte of a length", concat({{3}, lengthPrefixedSet(vps), lengthPrefixedSet(hevcSps), {0}}),
         "truncated parameter length"},
        {"set length 0", concat({{3}, lengthPrefixedSet(vps), u16(0), hevcAvcc}), "truncated parameter set"},
        {"set length 4097", concat({{3}, u16(4097), Bytes(4097, 1), lengthPrefixedSet(vps), lengthPrefixedSet(vps), hevcAvcc}),
         "truncated parameter set"},
        {"set longer than the rest", concat({{3}, lengthPrefixedSet(vps), u16(10), {1, 2}}), "truncated parameter set"},
        {"no NAL units", concat({{3}, lengthPrefixedSet(vps), lengthPrefixedSet(hevcSps), lengthPrefixedSet(set3)}),
         "empty frame"},
        {"NAL length 0", concat({hevcWire, u32(0)}), "invalid NAL length"},
        {"three bytes left", concat({hevcWire, {0, 0, 1}}), "truncated NAL length"},
        {"NAL one longer than the rest", concat({hevcWire, u32(3), {1, 2}}), "invalid NAL length"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { VideoPayload::decode(VideoCodec::hevc, row.data); }), row.error);
        // Decoding from a const vector and from a temporary must give the same error.
        EXPECT_EQ(errorOf([&] { VideoPayload::decode(VideoCodec::hevc, Bytes(row.data)); }), row.error);
    }
}

TEST(VideoPayload, H264ParameterSetBounds) {
    // The largest set accepted has 4096 bytes. One more is refused, by decode as a truncated set
    // and by the constructor as invalid sets.
    const Bytes largest(4096, 0x67);
    auto accepted = VideoPayload::decode(VideoCodec::h264, concat({lengthPrefixedSet(largest), lengthPrefixedSet(pps), h264Avcc}));
    EXPECT_EQ(accepted.parameterSet(0).size(), 4096U);

    const Bytes tooLarge(4097, 0x67);
    EXPECT_EQ(errorOf([&] {
                  VideoPayload::decode(VideoCodec::h264, concat({lengthPrefixedSet(tooLarge), lengthPrefixedSet(pps), h264Avcc}));
              }),
              "truncated parameter set");
    EXPECT_EQ(errorOf([&] { H264Payload(tooLarge, pps, h264Avcc); }), "invalid H264 parameter sets");
    EXPECT_EQ(errorOf([&] { H264Payload(sps, Bytes{}, h264Avcc); }), "invalid H264 parameter sets");
    EXPECT_EQ(errorOf([&] { H264Payload(sps, pps, Bytes{}); }), "invalid H264 parameter sets");
    // Both sets are complete but no unit follows; H264Payload reports this with the parameter-set
    // text, where HEVC says "empty frame".
    EXPECT_EQ(errorOf([&] { H264Payload::decode(concat({lengthPrefixedSet(sps), lengthPrefixedSet(pps)})); }),
              "invalid H264 parameter sets");
    EXPECT_EQ(errorOf([&] { H264Payload::decode(concat({lengthPrefixedSet(sps)})); }), "truncated parameter length");
    // The unit claims 5 bytes and only 1 is there.
    EXPECT_EQ(errorOf([&] { H264Payload(sps, pps, Bytes{0, 0, 0, 5, 1}); }), "invalid NAL length");
}

TEST(VideoPayload, CheckedConstructorWantsTheRightNumberOfSets) {
    struct Case {
        VideoCodec codec;
        std::vector<Bytes> sets;
        std::string error;
    };
    // H.264 takes exactly 2 sets, HEVC 3 to 8, and a set holds 1 to 4096 bytes. Repeated sets are
    // allowed, as the row with eight equal ones shows. 300 sets would not even fit the one-byte
    // count. An empty error text marks a row that must succeed.
    const std::vector<Case> cases{
        {VideoCodec::h264, {sps, pps, pps}, "invalid H264 parameter sets"},
        {VideoCodec::h264, {sps}, "invalid H264 parameter sets"},
        {VideoCodec::h264, {}, "invalid H264 parameter sets"},
        {VideoCodec::hevc, {vps, hevcSps}, "invalid HEVC parameter sets"},
        {VideoCodec::hevc, std::vector<Bytes>(9, vps), "invalid HEVC parameter sets"},
        {VideoCodec::hevc, std::vector<Bytes>(300, vps), "invalid HEVC parameter sets"},
        {VideoCodec::hevc, {vps, hevcSps, Bytes{}}, "invalid HEVC parameter sets"},
        {VideoCodec::hevc, {vps, hevcSps, Bytes(4097, 1)}, "invalid HEVC parameter sets"},
        {VideoCodec::hevc, {vps, hevcSps, hevcPps}, ""},
        {VideoCodec::hevc, std::vector<Bytes>(8, vps), ""},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& row = cases[index];
        EXPECT_EQ(errorOf([&] { VideoPayload(row.codec, row.sets, hevcAvcc); }), row.error);
    }
    EXPECT_EQ(errorOf([&] { VideoPayload(VideoCodec::hevc, {vps, hevcSps, hevcPps}, Bytes{}); }), "empty frame");
}

TEST(VideoPayload, TotalSizeIsBoundByTheFrameLimit) {
    const std::size_t limit = WireHeader::maximumPayload;
    // One unit that fills the frame to the byte: count, three sets of 2 + 1 bytes, NAL length.
    Bytes avcc = concat({u32(limit - 1 - 9 - 4), Bytes(limit - 1 - 9 - 4, 0x26)});
    const std::vector<Bytes> sets{{1}, {2}, {3}};
    VideoPayload largest(VideoCodec::hevc, sets, avcc);
    EXPECT_EQ(largest.encoded().size(), limit);
    EXPECT_EQ(VideoPayload::decode(VideoCodec::hevc, largest.encoded()).avcc().size(), avcc.size());

    // One byte more than before: 1 + 9 + 4 + (limit - 13) is limit + 1. The constructor and decode
    // give the same message for it.
    avcc = concat({u32(limit - 9 - 4), Bytes(limit - 9 - 4, 0x26)});
    EXPECT_EQ(errorOf([&] { VideoPayload(VideoCodec::hevc, sets, avcc); }), "invalid HEVC parameter sets");
    auto wire = concat({{3}, lengthPrefixedSet({1}), lengthPrefixedSet({2}), lengthPrefixedSet({3}), avcc});
    EXPECT_EQ(errorOf([&] { VideoPayload::decode(VideoCodec::hevc, wire); }), "invalid HEVC parameter sets");

    // With no count byte the overhead is 2 * (2 + 1) + 4 = 10, so this unit brings the total to
    // limit + 1.
    avcc = concat({u32(limit - 6 - 4 + 1), Bytes(limit - 6 - 4 + 1, 0x65)});
    EXPECT_EQ(errorOf([&] { H264Payload(Bytes{1}, Bytes{2}, avcc); }), "invalid H264 parameter sets");
}

TEST(VideoPayload, ValidatesNALRuns) {
    EXPECT_EQ(errorOf([] { H264Payload::validateNALs(Bytes{}); }), "empty frame");
    // Lengths 1 and 2 are followed by just that many bytes, so the run ends exactly at its last
    // byte.
    EXPECT_EQ(errorOf([] { H264Payload::validateNALs(Bytes{0, 0, 0, 1, 9, 0, 0, 0, 2, 1, 2}); }), "");
    EXPECT_EQ(errorOf([] { H264Payload::validateNALs(Bytes{0, 0, 0, 1, 9, 0}); }), "truncated NAL length");
    // A length of 0xFFFFFFFF has to be held against the bytes that remain: added to offset 4 in 32
    // bits it would wrap to 3 and seem to fit.
    EXPECT_EQ(errorOf([] { H264Payload::validateNALs(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}); }), "invalid NAL length");
}

}  // namespace
}  // namespace kavri
