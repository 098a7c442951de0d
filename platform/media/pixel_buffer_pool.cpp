/*
 * Hands out BGRA buffers and recycles their pixel memory through a shared store. take moves a free
 * byte vector into a new PixelBuffer, and the deleter of the returned pointer moves it back when
 * the last owner lets go. The deleter refers to the store weakly, so a buffer that outlives the
 * pool simply frees its memory.
 */
#include "platform/media/pixel_buffer_pool.hpp"

#include "platform/media/four_cc.hpp"

#include <stdexcept>

namespace kavri {

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t keep)
    : width_(width), height_(height), store_(std::make_shared<Store>()) {
    store_->keep = keep;
    // A negative size leaves bytes at 0 here; the exception comes only from take.
    if (width >= 0 && height >= 0) store_->bytes = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    if (width_ < 0 || height_ < 0) throw std::invalid_argument("pixel buffer size is negative");
    PixelPlane plane;
    plane.width = width_;
    plane.height = height_;
    plane.bytesPerRow = static_cast<std::size_t>(width_) * 4;
    {
        std::lock_guard lock(store_->mutex);
        if (!store_->free.empty()) {
            plane.bytes = std::move(store_->free.back());
            store_->free.pop_back();
        }
    }
    // Only fresh memory is zeroed. A recycled vector already has the full size, because the
    // deleter turns away any other, and it keeps its old pixels.
    if (plane.bytes.empty()) plane.bytes.resize(store_->bytes);
    std::vector<PixelPlane> planes;
    planes.push_back(std::move(plane));
    std::weak_ptr<Store> weak = store_;
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width_, height_, PixelFormat::bgra32, std::move(planes)),
                                        [weak](PixelBuffer* buffer) {
                                            // Takes ownership first, so every early return still
                                            // deletes the buffer. It is declared before the lock,
                                            // so that deletion happens after the mutex is
                                            // released.
                                            std::unique_ptr<PixelBuffer> owned(buffer);
                                            const auto store = weak.lock();
                                            // A plane its user replaced or resized is not ours to keep.
                                            if (!store || owned->planes().size() != 1) return;
                                            auto& bytes = owned->planes().front().bytes;
                                            if (bytes.size() != store->bytes || bytes.empty()) return;
                                            std::lock_guard lock(store->mutex);
                                            if (store->free.size() < store->keep) store->free.push_back(std::move(bytes));
                                        });
}

std::size_t PixelBufferPool::idle() const {
    std::lock_guard lock(store_->mutex);
    return store_->free.size();
}

}  // namespace kavri
