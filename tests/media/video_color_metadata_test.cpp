/*
 * Checks what colour information is read from a pixel buffer's attachments or from a format
 * description's extensions, and how it is compared with a StreamColor. Both sources fill the same
 * VideoColorMetadata, and whatever is missing or has the wrong type stays absent instead of
 * raising an error. A match needs primaries, transfer function and matrix together. Chroma format
 * and encoded bit depths come from the hvcC record nested in a description's extensions, which the
 * helpers here build byte by byte.
 */
#include "KavriMac/media/video_color_metadata.hpp"

#include <gtest/gtest.h>

#include "platform/media/format_description.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {
namespace {

// Writes the three tags that matches() compares. The names are copied into std::string because the
// attachment calls here take owned keys and values.
void tag(PixelBuffer& buffer, StreamColor color) {
    buffer.setAttachment(std::string(ImageBufferKey::colorPrimaries), std::string(primaries(color)));
    buffer.setAttachment(std::string(ImageBufferKey::transferFunction), std::string(transfer(color)));
    buffer.setAttachment(std::string(ImageBufferKey::yCbCrMatrix), std::string(matrix(color)));
}

TEST(VideoColorMetadataTest, UntaggedBufferMatchesNoColour) {
    const auto buffer = PixelBuffer::bgra(4, 4);
    const auto metadata = VideoColorMetadata::from(buffer);
    // Absent tags count as a mismatch for each colour; rec709 is not assumed as a default.
    for (auto color : {StreamColor::rec709, StreamColor::sRGB, StreamColor::displayP3}) {
        SCOPED_TRACE(toString(color));
        EXPECT_FALSE(metadata.matches(color));
    }
    EXPECT_EQ(metadata.pixelFormat, 0x42475241u);
    EXPECT_EQ(metadata.iccProfileByteCount, 0);
    EXPECT_EQ(metadata.cgColorSpaceName, std::nullopt);
}

TEST(VideoColorMetadataTest, TaggedBufferMatchesOnlyItsColour) {
    auto buffer = PixelBuffer::bgra(2, 2);
    tag(buffer, StreamColor::displayP3);
    // The byte value 7 is filler, since only the length of the profile is reported.
    buffer.setAttachment(std::string(ImageBufferKey::iccProfile), MediaValue::Bytes(536, 7));
    buffer.setColorSpace(ColorSpace{ColorSpace::displayP3});
    const auto metadata = VideoColorMetadata::from(buffer);
    EXPECT_TRUE(metadata.matches(StreamColor::displayP3));
    // sRGB differs from displayP3 in its primaries alone, so this fails on that single tag.
    EXPECT_FALSE(metadata.matches(StreamColor::sRGB));
    EXPECT_FALSE(metadata.matches(StreamColor::rec709));
    EXPECT_EQ(metadata.iccProfileByteCount, 536);
    EXPECT_EQ(metadata.cgColorSpaceName, "kCGColorSpaceDisplayP3");
    // These two stay absent because nothing set on this buffer describes range or chroma.
    EXPECT_EQ(metadata.fullRange, std::nullopt);
    EXPECT_EQ(metadata.chromaFormat, std::nullopt);

    // A missing matrix is enough to fail the strict check.
    buffer.removeAttachment(ImageBufferKey::yCbCrMatrix);
    EXPECT_FALSE(VideoColorMetadata::from(buffer).matches(StreamColor::displayP3));
}

TEST(VideoColorMetadataTest, TagsOfTheWrongTypeAreAbsent) {
    auto buffer = PixelBuffer::bgra(2, 2);
    // An integer where a string is expected is ignored, not converted. The text given as a profile
    // likewise counts as 0 bytes, not as its length.
    buffer.setAttachment(std::string(ImageBufferKey::colorPrimaries), 1);
    buffer.setAttachment(std::string(ImageBufferKey::iccProfile), "not bytes");
    // A colour space without a name leaves the name absent.
    buffer.setColorSpace(ColorSpace{});
    const auto metadata = VideoColorMetadata::from(buffer);
    EXPECT_EQ(metadata.primaries, std::nullopt);
    EXPECT_EQ(metadata.iccProfileByteCount, 0);
    EXPECT_EQ(metadata.cgColorSpaceName, std::nullopt);
}

// Builds a decoder configuration record of the given size with just the bytes these tests need:
// version at 0, chroma format at 16, luma depth at 17 and chroma depth at 18. The size checks
// allow records that are cut short, down to an empty one, without writing past the end.
MediaValue::Bytes hvcC(std::size_t size, std::uint8_t version, std::uint8_t chroma, std::uint8_t luma,
                       std::uint8_t chromaDepth) {
    MediaValue::Bytes record(size, 0);
    if (size > 0) record[0] = version;
    if (size > 16) record[16] = chroma;
    if (size > 17) record[17] = luma;
    if (size > 18) record[18] = chromaDepth;
    return record;
}

// Nests the record the way the reader looks for it: extensions, then the sample description atoms,
// then "hvcC". A record placed directly in the extensions would not exercise that path.
FormatDescription described(MediaValue::Bytes record) {
    MediaDictionary atoms;
    atoms.set("hvcC", std::move(record));
    MediaDictionary extensions;
    extensions.set(std::string(FormatDescriptionKey::sampleDescriptionExtensionAtoms), std::move(atoms));
    return FormatDescription(VideoCodecType::hevc, 1920, 1080, MediaValue(std::move(extensions)));
}

TEST(VideoColorMetadataTest, DecoderConfigurationGivesChromaAndDepths) {
    // The upper bits are reserved and set to 1 in real records.
    const auto metadata = VideoColorMetadata::from(described(hvcC(23, 1, 0xFF, 0xFA, 0xFA)));
    EXPECT_EQ(metadata.chromaFormat, "4:4:4");
    EXPECT_EQ(metadata.encodedLumaBitDepth, 10);
    EXPECT_EQ(metadata.encodedChromaBitDepth, 10);

    // 19 bytes is the shortest record that still contains byte 18. The low bits of 0xFC and 0xF8
    // are 0, giving monochrome and a depth of 0 + 8 = 8.
    const auto monochrome = VideoColorMetadata::from(described(hvcC(19, 1, 0xFC, 0xF8, 0xF8)));
    EXPECT_EQ(monochrome.chromaFormat, "monochrome");
    EXPECT_EQ(monochrome.encodedLumaBitDepth, 8);
}

TEST(VideoColorMetadataTest, ShortOrOtherVersionRecordLeavesChromaAbsent) {
    struct Row {
        const char* name;
        MediaValue::Bytes record;
    };
    const Row rows[] = {
        {"exactly 18 bytes", hvcC(18, 1, 0xFD, 0xFA, 0)},
        {"version 0", hvcC(23, 0, 0xFD, 0xFA, 0xFA)},
        {"empty", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto metadata = VideoColorMetadata::from(described(row.record));
        EXPECT_EQ(metadata.chromaFormat, std::nullopt);
        EXPECT_EQ(metadata.encodedLumaBitDepth, std::nullopt);
        EXPECT_EQ(metadata.encodedChromaBitDepth, std::nullopt);
    }
}

TEST(VideoColorMetadataTest, FormatExtensionsGiveTagsRangeAndBits) {
    MediaDictionary extensions;
    extensions.set(std::string(FormatDescriptionKey::colorPrimaries), "ITU_R_709_2");
    extensions.set(std::string(FormatDescriptionKey::transferFunction), "IEC_sRGB");
    extensions.set(std::string(FormatDescriptionKey::yCbCrMatrix), "ITU_R_709_2");
    extensions.set(std::string(FormatDescriptionKey::fullRangeVideo), true);
    extensions.set(std::string(FormatDescriptionKey::bitsPerComponent), 10);
    extensions.set(std::string(FormatDescriptionKey::iccProfile), MediaValue::Bytes(12, 0));
    const auto metadata =
        VideoColorMetadata::from(FormatDescription(VideoCodecType::hevc, 8, 8, MediaValue(std::move(extensions))));
    // The tags are enough for a match although no colour space name is present.
    EXPECT_TRUE(metadata.matches(StreamColor::sRGB));
    EXPECT_EQ(metadata.fullRange, true);
    EXPECT_EQ(metadata.bitsPerComponent, 10);
    EXPECT_EQ(metadata.iccProfileByteCount, 12);
    // A format description supplies neither a pixel format nor a colour space name, so both stay
    // absent even when all its extensions are readable.
    EXPECT_EQ(metadata.pixelFormat, std::nullopt);
    EXPECT_EQ(metadata.cgColorSpaceName, std::nullopt);
}

TEST(VideoColorMetadataTest, MissingOrForeignExtensionsReadAsEmpty) {
    EXPECT_EQ(VideoColorMetadata::from(FormatDescription(VideoCodecType::h264, 8, 8)), VideoColorMetadata{});
    // Extensions that are text instead of a dictionary read the same as none at all, and the
    // result equals a default-constructed value.
    EXPECT_EQ(VideoColorMetadata::from(FormatDescription(VideoCodecType::h264, 8, 8, MediaValue("text"))),
              VideoColorMetadata{});
}

TEST(VideoColorMetadataTest, PixelBufferStatusHasSixEntriesWithNulls) {
    VideoColorMetadata metadata;
    metadata.primaries = "P3_D65";
    metadata.pixelFormat = 0x42475241;
    metadata.iccProfileByteCount = 3;
    metadata.fullRange = true;  // not reported
    const auto status = metadata.pixelBufferStatus();
    // The comparison is on the exact text, so key order counts too. Missing strings appear as null
    // instead of being left out, and the pixel format is written in decimal: 0x42475241 is
    // 1111970369.
    EXPECT_EQ(status.dump(),
              R"({"primaries":"P3_D65","transfer":null,"matrix":null,"pixelFormat":1111970369,)"
              R"("cgColorSpaceName":null,"iccProfileBytes":3})");
}

}  // namespace
}  // namespace kavri
