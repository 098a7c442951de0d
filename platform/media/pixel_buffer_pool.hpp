#pragma once

#include "platform/media/pixel_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kavri {

// BGRA buffers of one size whose pixel memory goes back to the pool when the last owner lets go,
// so a stream of pictures neither faults in nor zeroes fresh megabytes for every frame. A buffer
// from the pool holds whatever its last user wrote: the taker writes every pixel. Buffers may be
// released on any thread, also after the pool itself is gone.
class PixelBufferPool {
public:
    // Keeps at most `keep` released buffers; more in use at once are made and freed as needed.
    PixelBufferPool(int width, int height, std::size_t keep);

    int width() const { return width_; }
    int height() const { return height_; }

    // Throws std::invalid_argument for a negative size.
    std::shared_ptr<PixelBuffer> take();
    // Released buffers waiting to be taken again.
    std::size_t idle() const;

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> free;
        std::size_t keep = 0;
        std::size_t bytes = 0;  // of one buffer's plane
    };

    int width_;
    int height_;
    std::shared_ptr<Store> store_;
};

}  // namespace kavri
