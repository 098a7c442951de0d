/*
 * Reads colour tags from a pixel buffer's attachments or from a compressed format's extensions
 * into one structure, so that both can be compared with a stream colour or reported. The two
 * from() overloads share readTags() for the common tags and then add what only their source
 * carries. Entries that are missing or of the wrong type are left absent instead of raising an
 * error, so callers must expect empty fields.
 */
#include "KavriMac/media/video_color_metadata.hpp"

#include <array>
#include <limits>

#include "platform/media/format_description.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {
namespace {

std::optional<std::string> textValue(const MediaDictionary& dictionary, std::string_view key) {
    const MediaValue* value = dictionary.find(key);
    if (value == nullptr || value->text() == nullptr) return std::nullopt;
    return *value->text();
}

// Gives 0 both for an absent profile and for an empty one, and caps a size beyond int at its
// maximum so the cast can't wrap.
int byteCount(const MediaDictionary& dictionary, std::string_view key) {
    const MediaValue* value = dictionary.find(key);
    if (value == nullptr || value->bytes() == nullptr) return 0;
    const auto size = value->bytes()->size();
    return size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                            : static_cast<int>(size);
}

void readTags(const MediaDictionary& dictionary, VideoColorMetadata& metadata) {
    metadata.primaries = textValue(dictionary, ImageBufferKey::colorPrimaries);
    metadata.transfer = textValue(dictionary, ImageBufferKey::transferFunction);
    metadata.matrix = textValue(dictionary, ImageBufferKey::yCbCrMatrix);
    metadata.iccProfileByteCount = byteCount(dictionary, ImageBufferKey::iccProfile);
}

// The chroma format and coded bit depths of an HEVC decoder configuration record.
void readHvcC(const MediaDictionary& extensions, VideoColorMetadata& metadata) {
    const MediaValue* atoms = extensions.find(FormatDescriptionKey::sampleDescriptionExtensionAtoms);
    if (atoms == nullptr || atoms->dictionary() == nullptr) return;
    const MediaValue* record = atoms->dictionary()->find("hvcC");
    if (record == nullptr || record->bytes() == nullptr) return;
    const auto& bytes = *record->bytes();
    // The record must be of version 1 and reach past byte 18, the last one read below; otherwise
    // the three coded fields stay absent.
    if (bytes.size() <= 18 || bytes[0] != 1) return;
    static constexpr std::array<const char*, 4> formats{"monochrome", "4:2:0", "4:2:2", "4:4:4"};
    // The mask keeps the index within the four names: a stored 1 gives "4:2:0".
    metadata.chromaFormat = formats[bytes[16] & 3];
    // Depths are stored as an offset from 8 in the low three bits, so a stored 2 means 10 bits.
    metadata.encodedLumaBitDepth = 8 + (bytes[17] & 7);
    metadata.encodedChromaBitDepth = 8 + (bytes[18] & 7);
}

nlohmann::ordered_json orNull(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

VideoColorMetadata VideoColorMetadata::from(const PixelBuffer& pixelBuffer) {
    VideoColorMetadata metadata;
    readTags(pixelBuffer.attachments(), metadata);
    metadata.pixelFormat = pixelBuffer.pixelFormat();
    if (const auto& space = pixelBuffer.colorSpace(); space && space->name) metadata.cgColorSpaceName = *space->name;
    return metadata;
}

VideoColorMetadata VideoColorMetadata::from(const FormatDescription& formatDescription) {
    // Stands in for missing extensions, so the same reads below run without null checks and find
    // nothing.
    static const MediaDictionary none;
    const MediaValue* stored = formatDescription.extensions();
    const MediaDictionary& extensions = stored != nullptr && stored->dictionary() != nullptr ? *stored->dictionary() : none;

    VideoColorMetadata metadata;
    readTags(extensions, metadata);
    if (const MediaValue* value = extensions.find(FormatDescriptionKey::fullRangeVideo)) {
        metadata.fullRange = value->boolean();
    }
    if (const MediaValue* value = extensions.find(FormatDescriptionKey::bitsPerComponent)) {
        const auto bits = value->integer();
        // A number outside the int range leaves the field absent, as the cast would change its
        // value.
        if (bits && *bits >= std::numeric_limits<int>::min() && *bits <= std::numeric_limits<int>::max()) {
            metadata.bitsPerComponent = static_cast<int>(*bits);
        }
    }
    readHvcC(extensions, metadata);
    return metadata;
}

bool VideoColorMetadata::matches(StreamColor color) const {
    // The kavri:: prefix is needed because the members of the same names hide the free functions
    // here. The matrix is equal for all colours, so the primaries and transfer decide between
    // them.
    return primaries == kavri::primaries(color) && transfer == kavri::transfer(color) &&
           matrix == kavri::matrix(color);
}

nlohmann::ordered_json VideoColorMetadata::pixelBufferStatus() const {
    // An ordered object keeps the entries in the order they are assigned below, so reordering
    // these lines changes the reported order.
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
    status["primaries"] = orNull(primaries);
    status["transfer"] = orNull(transfer);
    status["matrix"] = orNull(matrix);
    status["pixelFormat"] = pixelFormat ? nlohmann::ordered_json(*pixelFormat) : nlohmann::ordered_json(nullptr);
    status["cgColorSpaceName"] = orNull(cgColorSpaceName);
    status["iccProfileBytes"] = iccProfileByteCount;
    return status;
}

}  // namespace kavri
