/*
 * Turns a stream's parameter sets into a FormatDescription. H.264 sets are parsed here bit by bit,
 * while HEVC sets go through libavcodec; both routes fill a Picture, from which the public
 * function builds the extension dictionary. The bit parser reports truncated input by throwing
 * std::out_of_range, which the public function turns into parameterError, so the parsing steps
 * carry no length checks of their own. Every field before the wanted ones has to be consumed in
 * stream order, even where its value is dropped.
 */
#include "platform/codec/video_format_description.hpp"

#include "platform/codec/av_handles.hpp"
#include "platform/codec/codec_status.hpp"
#include "platform/codec/color_tags.hpp"
#include "platform/codec/nal_units.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavri {
namespace {

// Exp-Golomb reader over an RBSP; reading past the end throws.
class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // Reads the most significant bit first. 32 is the largest count whose bits all fit the result.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    std::uint32_t bit() {
        if (position_ >= bytes_.size() * 8) throw std::out_of_range("parameter set too short");
        const std::uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return value;
    }
    // Counts the zeros before the first 1, then reads as many bits again. The bits 00101 give two
    // zeros and the suffix 01, so (1 << 2) - 1 + 1 = 4.
    std::uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            // Keeps the shift below 32, where it would be undefined for a 32-bit value.
            if (++zeros > 31) throw std::out_of_range("invalid exp-Golomb code");
        }
        return zeros == 0 ? 0 : (std::uint32_t{1} << zeros) - 1 + bits(zeros);
    }
    // Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
    std::int32_t se() {
        const std::uint32_t code = ue();
        return (code & 1) ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Drops the unit's header and each 3 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01.
// Such a 3 is inserted only to keep start codes out of the payload; left in, it would shift every
// later field by eight bits. The zero count restarts after a dropped byte.
std::vector<std::uint8_t> rbsp(std::span<const std::uint8_t> unit, std::size_t headerBytes) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = headerBytes; i < unit.size(); ++i) {
        if (zeros >= 2 && unit[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = unit[i] == 0 ? zeros + 1 : 0;
        out.push_back(unit[i]);
    }
    return out;
}

// The defaults are 4:2:0 at 8 bits, which H.264 profiles without chroma fields imply. chromaFormat
// runs from 0 to 3: monochrome, 4:2:0, 4:2:2, 4:4:4. An empty optional means the stream did not
// say, and no tag is written for it.
struct Picture {
    int width = 0;
    int height = 0;
    int chromaFormat = 1;
    int lumaBitDepth = 8;
    int chromaBitDepth = 8;
    std::optional<int> primaries;
    std::optional<int> transfer;
    std::optional<int> matrix;
    std::optional<bool> fullRange;
};

// The values are not kept, but they decide how many codes the list holds: once next becomes 0, no
// more are read. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so that single code stands for
// the whole list.
void skipScalingList(BitReader& reader, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) next = (last + reader.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// The H.264 sequence parameter set up to its colour description.
std::optional<Picture> readH264(std::span<const std::uint8_t> sps) {
    // The low five bits of the first byte are the unit type; 7 is a sequence parameter set.
    if (sps.empty() || (sps[0] & 0x1F) != 7) return std::nullopt;
    BitReader reader(rbsp(sps, 1));
    Picture picture;
    const std::uint32_t profile = reader.bits(8);
    reader.bits(16);  // constraint flags and level
    reader.ue();
    bool separateColourPlane = false;
    // Only these profiles carry the chroma format, bit depths and scaling lists. Reading them for
    // another profile would misplace all that follows.
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
        picture.chromaFormat = static_cast<int>(reader.ue());
        if (picture.chromaFormat > 3) return std::nullopt;
        if (picture.chromaFormat == 3) separateColourPlane = reader.bit() != 0;
        picture.lumaBitDepth = 8 + static_cast<int>(reader.ue());
        picture.chromaBitDepth = 8 + static_cast<int>(reader.ue());
        reader.bit();
        if (reader.bit()) {
            // 4:4:4 has six 8x8 lists instead of two. The first six lists are 4x4, hence 16
            // entries against 64.
            const int lists = picture.chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (reader.bit()) skipScalingList(reader, i < 6 ? 16 : 64);
        }
        break;
    }
    default:
        break;
    }
    reader.ue();  // log2_max_frame_num_minus4
    // The type decides which fields follow; type 2 has none.
    const std::uint32_t pocType = reader.ue();
    if (pocType == 0) {
        reader.ue();
    } else if (pocType == 1) {
        reader.bit();
        reader.se();
        reader.se();
        const std::uint32_t cycle = reader.ue();
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle; ++i) reader.se();
    }
    reader.ue();  // max_num_ref_frames
    reader.bit();
    const std::uint32_t widthInMbs = reader.ue() + 1;
    const std::uint32_t heightInMapUnits = reader.ue() + 1;
    // When this bit is 0 the height is counted in field units, so it doubles below, and one more
    // flag follows.
    const std::uint32_t frameMbsOnly = reader.bit();
    if (!frameMbsOnly) reader.bit();
    reader.bit();
    std::uint32_t crop[4] = {0, 0, 0, 0};
    if (reader.bit())
        for (auto& side : crop) side = reader.ue();
    // 1024 macroblocks are 16384 pixels; the bound is applied before the sizes are multiplied out.
    if (widthInMbs > 1024 || heightInMapUnits > 1024) return std::nullopt;
    // Separately coded colour planes crop like monochrome, in single samples.
    const int chroma = separateColourPlane ? 0 : picture.chromaFormat;
    const std::uint32_t cropX = chroma == 1 || chroma == 2 ? 2 : 1;
    // Crop offsets count chroma rows, doubled again for field coding. Progressive 4:2:0 with 68
    // units and a bottom crop of 4 gives 68 * 16 - 2 * 4 = 1080.
    const std::uint32_t cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const std::int64_t width = std::int64_t{widthInMbs} * 16 - std::int64_t{cropX} * (crop[0] + crop[1]);
    const std::int64_t height =
        std::int64_t{2 - frameMbsOnly} * heightInMapUnits * 16 - std::int64_t{cropY} * (crop[2] + crop[3]);
    if (width <= 0 || height <= 0) return std::nullopt;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (reader.bit()) {  // VUI
        // Aspect ratio code 255 is followed by an explicit 16-bit width and height, which must be
        // passed over together.
        if (reader.bit() && reader.bits(8) == 255) reader.bits(32);
        if (reader.bit()) reader.bit();
        if (reader.bit()) {
            // The range bit is present whenever this block is; the three colour codes have a flag
            // of their own.
            reader.bits(3);
            picture.fullRange = reader.bit() != 0;
            if (reader.bit()) {
                picture.primaries = static_cast<int>(reader.bits(8));
                picture.transfer = static_cast<int>(reader.bits(8));
                picture.matrix = static_cast<int>(reader.bits(8));
            }
        }
    }
    return picture;
}

// HEVC through the library's own parameter-set reader: opening a decoder with the sets as its
// configuration exports the first SPS's size, pixel format and colour description.
std::optional<Picture> readHevc(std::span<const std::vector<std::uint8_t>> sets) {
    av::quietLogging();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr) return std::nullopt;
    av::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return std::nullopt;
    std::vector<std::uint8_t> annexB;
    for (const auto& set : sets) {
        // Start codes let the decoder tell the sets apart in one buffer.
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), set.begin(), set.end());
    }
    // The context frees this buffer with the library's own allocator, so it must come from there.
    // The zeroed padding is required because the library's bit readers may read past the end.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) return std::nullopt;
    std::memcpy(context->extradata, annexB.data(), annexB.size());
    context->extradata_size = static_cast<int>(annexB.size());
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(context->pix_fmt);
    // A successful open does not prove that a usable SPS was found, so its results are checked
    // too.
    if (context->width <= 0 || context->height <= 0 || descriptor == nullptr) return std::nullopt;
    Picture picture;
    picture.width = context->width;
    picture.height = context->height;
    // Monochrome is tested first because its chroma shift is also 0 and would pass for 4:4:4. A
    // horizontal shift of 1 is 4:2:2 or 4:2:0, depending on the vertical one.
    if (descriptor->nb_components == 1) {
        picture.chromaFormat = 0;
    } else if (descriptor->log2_chroma_w == 0) {
        picture.chromaFormat = 3;
    } else {
        picture.chromaFormat = descriptor->log2_chroma_h == 0 ? 2 : 1;
    }
    picture.lumaBitDepth = descriptor->comp[0].depth;
    picture.chromaBitDepth = descriptor->nb_components > 1 ? descriptor->comp[1].depth : descriptor->comp[0].depth;
    // Unspecified primaries leave out the transfer and matrix codes as well.
    if (context->color_primaries != AVCOL_PRI_UNSPECIFIED) {
        picture.primaries = context->color_primaries;
        picture.transfer = context->color_trc;
        picture.matrix = context->colorspace;
    }
    // An unspecified range counts as false, so HEVC always gets this tag, while H.264 gets it only
    // when signalled.
    picture.fullRange = context->color_range == AVCOL_RANGE_JPEG;
    return picture;
}

// Writes nothing when the stream gave no code or when the tag function has no text for it.
void setTag(MediaDictionary& dictionary, std::string_view key, const std::optional<int>& code,
            std::optional<std::string> (*tag)(int)) {
    if (!code) return;
    if (auto text = tag(*code)) dictionary.set(std::string(key), std::move(*text));
}

}  // namespace

std::int32_t createVideoFormatDescription(std::uint32_t codecType, std::span<const std::vector<std::uint8_t>> parameterSets,
                                          int nalUnitHeaderLength, std::shared_ptr<const FormatDescription>& format) {
    const bool hevc = codecType == VideoCodecType::hevc;
    if ((!hevc && codecType != VideoCodecType::h264) || parameterSets.empty() || nalUnitHeaderLength != 4) {
        return CodecStatus::parameterError;
    }
    std::optional<Picture> picture;
    try {
        if (hevc) {
            picture = readHevc(parameterSets);
        } else if (parameterSets.size() == 2 && nal::unitType(nal::Family::h264, parameterSets[1]) == 8) {
            // H.264 takes exactly two sets with a PPS (type 8) second; otherwise the picture stays
            // empty and the call fails.
            picture = readH264(parameterSets[0]);
        }
    } catch (const std::out_of_range&) {
        picture.reset();
    }
    if (!picture) return CodecStatus::parameterError;

    // The HEVC record needs the parsed chroma format and depths; the H.264 one is built from the
    // sets alone.
    MediaDictionary atoms;
    if (hevc) {
        atoms.set("hvcC", nal::hevcConfiguration(parameterSets, picture->chromaFormat, picture->lumaBitDepth,
                                                 picture->chromaBitDepth));
    } else {
        atoms.set("avcC", nal::avcConfiguration(parameterSets));
    }
    MediaDictionary extensions;
    setTag(extensions, FormatDescriptionKey::colorPrimaries, picture->primaries, primariesTag);
    setTag(extensions, FormatDescriptionKey::transferFunction, picture->transfer, transferTag);
    setTag(extensions, FormatDescriptionKey::yCbCrMatrix, picture->matrix, matrixTag);
    if (picture->fullRange) extensions.set(std::string(FormatDescriptionKey::fullRangeVideo), *picture->fullRange);
    // Only the luma depth is reported, even if chroma differs.
    extensions.set(std::string(FormatDescriptionKey::bitsPerComponent), picture->lumaBitDepth);
    extensions.set(std::string(FormatDescriptionKey::sampleDescriptionExtensionAtoms), std::move(atoms));
    format = std::make_shared<FormatDescription>(codecType, picture->width, picture->height, std::move(extensions),
                                                 std::vector<FormatDescription::Bytes>(parameterSets.begin(), parameterSets.end()),
                                                 nalUnitHeaderLength);
    return CodecStatus::ok;
}

}  // namespace kavri
