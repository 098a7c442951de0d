#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/four_cc.hpp"
#include "platform/media/media_dictionary.hpp"

namespace kavri {

// A colour space as attached to an image; only its name is of interest here.
struct ColorSpace {
    static constexpr const char* sRGB = "kCGColorSpaceSRGB";
    static constexpr const char* displayP3 = "kCGColorSpaceDisplayP3";
    static constexpr const char* itur709 = "kCGColorSpaceITUR_709";

    std::optional<std::string> name;
};

struct PixelPlane {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> bytes;  // bytesPerRow x height
};

// An image in memory with its format, planes, attachments and colour space.
class PixelBuffer {
public:
    // Throws std::invalid_argument for a negative size or a plane smaller than its rows.
    PixelBuffer(int width, int height, std::uint32_t pixelFormat, std::vector<PixelPlane> planes);
    // One packed plane of 4 bytes a pixel, zeroed.
    static PixelBuffer bgra(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t pixelFormat() const { return pixelFormat_; }
    const std::vector<PixelPlane>& planes() const { return planes_; }
    std::vector<PixelPlane>& planes() { return planes_; }

    const MediaDictionary& attachments() const { return attachments_; }
    void setAttachment(std::string key, MediaValue value) { attachments_.set(std::move(key), std::move(value)); }
    void removeAttachment(std::string_view key) { attachments_.remove(key); }

    const std::optional<ColorSpace>& colorSpace() const { return colorSpace_; }
    void setColorSpace(std::optional<ColorSpace> space) { colorSpace_ = std::move(space); }

private:
    int width_;
    int height_;
    std::uint32_t pixelFormat_;
    std::vector<PixelPlane> planes_;
    MediaDictionary attachments_;
    std::optional<ColorSpace> colorSpace_;
};

}  // namespace kavri
