#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "KavriMac/media/stream_color.hpp"

namespace kavri {

class FormatDescription;
class PixelBuffer;

// The colour tags of a captured image or of a compressed format, for checks and reports.
struct VideoColorMetadata {
    std::optional<std::string> primaries;
    std::optional<std::string> transfer;
    std::optional<std::string> matrix;
    std::optional<bool> fullRange;
    std::optional<int> bitsPerComponent;
    std::optional<std::string> chromaFormat;  // "monochrome", "4:2:0", "4:2:2" or "4:4:4"
    std::optional<int> encodedLumaBitDepth;
    std::optional<int> encodedChromaBitDepth;
    std::optional<std::uint32_t> pixelFormat;
    std::optional<std::string> cgColorSpaceName;
    int iccProfileByteCount = 0;

    static VideoColorMetadata from(const PixelBuffer& pixelBuffer);
    static VideoColorMetadata from(const FormatDescription& formatDescription);

    // All three tags present and equal to the colour's; an absent tag never matches.
    bool matches(StreamColor color) const;
    // The six reporting entries, null where a value is absent.
    nlohmann::ordered_json pixelBufferStatus() const;

    bool operator==(const VideoColorMetadata&) const = default;
};

}  // namespace kavri
