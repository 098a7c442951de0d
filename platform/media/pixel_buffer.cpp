/*
 * Creates images whose planes are checked to hold at least their declared rows, and zeroed BGRA
 * images. The check runs only at construction, so a change made through the mutable planes
 * accessor is not checked again.
 */
#include "platform/media/pixel_buffer.hpp"

#include <stdexcept>

namespace kavri {

PixelBuffer::PixelBuffer(int width, int height, std::uint32_t pixelFormat, std::vector<PixelPlane> planes)
    : width_(width), height_(height), pixelFormat_(pixelFormat), planes_(std::move(planes)) {
    if (width < 0 || height < 0) throw std::invalid_argument("pixel buffer size is negative");
    for (const auto& plane : planes_) {
        // Dividing by the height avoids an overflow in bytesPerRow times height. With 100 bytes
        // and 3 rows the quotient is 33, so a row of 33 bytes passes and one of 34 throws.
        if (plane.width < 0 || plane.height < 0 ||
            (plane.height > 0 && plane.bytes.size() / static_cast<std::size_t>(plane.height) < plane.bytesPerRow)) {
            throw std::invalid_argument("pixel buffer plane is smaller than its rows");
        }
    }
}

PixelBuffer PixelBuffer::bgra(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("pixel buffer size is negative");
    PixelPlane plane;
    plane.width = width;
    plane.height = height;
    plane.bytesPerRow = static_cast<std::size_t>(width) * 4;
    plane.bytes.assign(plane.bytesPerRow * static_cast<std::size_t>(height), 0);
    std::vector<PixelPlane> planes;
    planes.push_back(std::move(plane));
    return PixelBuffer(width, height, PixelFormat::bgra32, std::move(planes));
}

}  // namespace kavri
