/*
 * Checks how PixelBufferPool lends out pixel buffers and takes their memory back. A buffer returns
 * when its last shared_ptr goes, so the tests reset pointers and then look at the idle count or at
 * the address of the next buffer's bytes. Memory is kept only up to the pool's bound and only at
 * its original size, and buffers may be released on other threads or after the pool itself is
 * gone.
 */
#include "platform/media/pixel_buffer_pool.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kavri {
namespace {

// The address of the pixel bytes identifies the memory, even when a different PixelBuffer object
// wraps it.
const std::uint8_t* storage(const std::shared_ptr<PixelBuffer>& buffer) {
    return buffer->planes().front().bytes.data();
}

TEST(PixelBufferPool, HandsOutBGRABuffersOfItsSize) {
    PixelBufferPool pool(3, 2, 2);
    const auto buffer = pool.take();
    EXPECT_EQ(buffer->width(), 3);
    EXPECT_EQ(buffer->height(), 2);
    EXPECT_EQ(buffer->pixelFormat(), PixelFormat::bgra32);
    ASSERT_EQ(buffer->planes().size(), 1u);
    // Three pixels of 4 bytes make a row of 12, and two rows make the 24 bytes below.
    EXPECT_EQ(buffer->planes().front().bytesPerRow, 12u);
    EXPECT_EQ(buffer->planes().front().bytes.size(), 24u);
    EXPECT_THROW(PixelBufferPool(-1, 2, 2).take(), std::invalid_argument);
}

TEST(PixelBufferPool, ReusesReleasedMemoryWithoutItsAttachments) {
    PixelBufferPool pool(4, 4, 1);
    auto first = pool.take();
    first->setAttachment("key", std::string("value"));
    first->setColorSpace(ColorSpace{ColorSpace::sRGB});
    first->planes().front().bytes[5] = 7;
    const auto* memory = storage(first);
    first.reset();
    const auto again = pool.take();
    EXPECT_EQ(storage(again), memory);
    EXPECT_EQ(again->planes().front().bytes[5], 7);  // not cleared: the taker writes every pixel
    EXPECT_TRUE(again->attachments().empty());
    EXPECT_FALSE(again->colorSpace());
    // Taken while the other is held: new memory.
    EXPECT_NE(storage(pool.take()), memory);
}

TEST(PixelBufferPool, KeepsNoMoreThanItsBoundAndNothingItsUserResized) {
    PixelBufferPool pool(2, 2, 2);
    auto a = pool.take();
    auto b = pool.take();
    auto c = pool.take();
    a.reset();
    b.reset();
    c.reset();
    // Three buffers came back to a pool bounded at 2, so the third one's memory was not kept.
    EXPECT_EQ(pool.idle(), 2u);
    auto d = pool.take();
    EXPECT_EQ(pool.idle(), 1u);
    d->planes().front().bytes.resize(4);
    d.reset();
    // The 16 byte plane was cut to 4 bytes, so its memory is not taken back and the count stays at
    // 1.
    EXPECT_EQ(pool.idle(), 1u);
    EXPECT_EQ(pool.take()->planes().front().bytes.size(), 16u);
}

// Four threads take and release 200 buffers each from a pool that keeps at most 4, while one
// buffer stays out until after the pool's scope has ended.
TEST(PixelBufferPool, BuffersOutliveThePoolAndComeBackFromOtherThreads) {
    std::shared_ptr<PixelBuffer> survivor;
    {
        PixelBufferPool pool(8, 8, 4);
        survivor = pool.take();
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&pool, i] {
                for (int n = 0; n < 200; ++n) {
                    auto buffer = pool.take();
                    buffer->planes().front().bytes.front() = static_cast<std::uint8_t>(i + n);
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    survivor->planes().front().bytes.back() = 1;
    survivor.reset();  // the pool is gone: the memory is simply freed
}

}  // namespace
}  // namespace kavri
