/*
 * Tests the marker that carries a 24-bit frame number as a strip of bright and dark cells near the
 * bottom left of a picture. The usual path is a grey picture, a painted marker, some change to the
 * pixels and an attempt to read it back. The damage tests work out pixel positions by hand, so
 * they depend on the strip's layout: 40 cells, 8 pixels wide and 16 high, starting at x 16 and 32
 * rows above the bottom edge.
 */
#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"

#include "tests/media/codec/marker_painter.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

// The value 100 is neither black nor white, so the background differs from painted cells.
PixelBuffer grey(int width, int height) {
    auto frame = PixelBuffer::bgra(width, height);
    std::fill(frame.planes().front().bytes.begin(), frame.planes().front().bytes.end(), 100);
    return frame;
}

std::optional<std::uint32_t> read(const PixelBuffer& frame) {
    const auto& plane = frame.planes().front();
    return SyntheticFrameMarker::decodeBGRA(plane.bytes, frame.width(), frame.height(), plane.bytesPerRow);
}

// The strip ends at x 336 and begins 32 rows from the bottom, so 335 and 31 are each one short.
// For 1080 rows the top is 1080 - 32 = 1048.
TEST(SyntheticFrameMarker, LayoutNeedsRoomForTheStrip) {
    EXPECT_FALSE(SyntheticFrameMarker::layout(335, 1080));
    EXPECT_FALSE(SyntheticFrameMarker::layout(1920, 31));
    EXPECT_EQ(SyntheticFrameMarker::layout(1920, 1080), (SyntheticFrameMarker::Layout{16, 1048, 320, 16}));
}

// 0x1000000 is the first number that needs more than 24 bits. The number is stored low byte first,
// so 0x030201 becomes 01 02 03.
TEST(SyntheticFrameMarker, PayloadHasMagicIdAndCrc) {
    EXPECT_FALSE(SyntheticFrameMarker::payload(0x1000000));
    const auto bytes = SyntheticFrameMarker::payload(0x030201);
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], 0xD3);
    EXPECT_EQ((*bytes)[1], 0x01);
    EXPECT_EQ((*bytes)[2], 0x02);
    EXPECT_EQ((*bytes)[3], 0x03);
    // CRC-8 (polynomial 0x07) of D3 01 02 03.
    std::uint8_t crc = 0;
    // Computed here independently of the code under test. The top bit decides whether the shifted
    // value is combined with 07; after the first byte, D3, the remainder is 37.
    for (const std::uint8_t byte : {0xD3, 0x01, 0x02, 0x03}) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    EXPECT_EQ((*bytes)[4], crc);
}

TEST(SyntheticFrameMarker, PaintedIdsReadBackWhateverTheAlpha) {
    for (const std::uint32_t id : {0u, 1u, 0x030201u, 0xABCDEFu, 0xFFFFFFu}) {
        SCOPED_TRACE(id);
        auto frame = grey(640, 360);
        testing::paintMarker(frame, id);
        // Every fourth byte is alpha. Overwriting it must not matter, since a picture may lose its
        // alpha on the way.
        for (std::size_t i = 3; i < frame.planes().front().bytes.size(); i += 4) frame.planes().front().bytes[i] = 7;
        EXPECT_EQ(read(frame), id);
    }
}

TEST(SyntheticFrameMarker, DamagedMarkersReadAsNone) {
    struct Row {
        const char* name;
        void (*damage)(PixelBuffer&);
    };
    // The grey sample lies in the first cell, 3 rows and 3 pixels in, and changes one colour byte.
    // The second row makes pixels 16 to 23 all bright, so the cell has no dark half to tell its
    // bit. The third leaves 100 bytes where 640 by 360 needs 921600.
    const Row rows[] = {
        {"mid-grey sample", [](PixelBuffer& f) { f.planes().front().bytes[(f.height() - 29) * f.planes().front().bytesPerRow + 19 * 4] = 128; }},
        {"both halves bright",
         [](PixelBuffer& f) {
             auto& plane = f.planes().front();
             for (int row = f.height() - 32; row < f.height() - 16; ++row)
                 for (int x = 16; x < 24; ++x)
                     for (int c = 0; c < 3; ++c) plane.bytes[row * plane.bytesPerRow + x * 4 + c] = 255;
         }},
        {"short buffer", [](PixelBuffer& f) { f.planes().front().bytes.resize(100); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = grey(640, 360);
        testing::paintMarker(frame, 0x123456);
        row.damage(frame);
        const auto& plane = frame.planes().front();
        EXPECT_FALSE(SyntheticFrameMarker::decodeBGRA(plane.bytes, frame.width(), frame.height(), plane.bytesPerRow));
    }
    EXPECT_FALSE(SyntheticFrameMarker::decodeBGRA(nullptr, 0, 640, 360, 2560));
    auto narrow = grey(335, 360);
    EXPECT_FALSE(read(narrow));
}

TEST(SyntheticFrameMarker, WrongMagicOrChecksumReadsAsNone) {
    // Paint a marker whose bytes are altered after the checksum was made.
    for (const int byte : {0, 4}) {
        SCOPED_TRACE(byte);
        auto frame = grey(640, 360);
        testing::paintMarker(frame, 0x010203);
        // Flip bit 0 of the chosen byte: swap that cell's halves.
        auto& plane = frame.planes().front();
        // Eight cells to a byte and eight pixels to a cell: byte 0 starts at x 16, byte 4 at 16 +
        // 256 = 272.
        const int x0 = 16 + 8 * (byte * 8);
        for (int row = frame.height() - 32; row < frame.height() - 16; ++row) {
            for (int x = x0; x < x0 + 8; ++x) {
                for (int c = 0; c < 3; ++c) {
                    auto& value = plane.bytes[row * plane.bytesPerRow + x * 4 + c];
                    // Inverting turns the bright half dark and the dark half bright, so the cell
                    // stays readable with the opposite bit. Rejection must then come from the
                    // magic or checksum test.
                    value = static_cast<std::uint8_t>(255 - value);
                }
            }
        }
        EXPECT_FALSE(read(frame));
    }
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

// Each refused call breaks one limit by the smallest step: number, width, height, buffer length,
// then a row length of 2559 where 2560 is needed.
TEST(SyntheticFrameMarker, PaintRefusesWhatItCannotHold) {
    auto frame = grey(640, 360);
    auto& plane = frame.planes().front();
    const auto before = plane.bytes;
    EXPECT_FALSE(SyntheticFrameMarker::paintBGRA(plane.bytes, 640, 360, plane.bytesPerRow, 0x1000000));
    EXPECT_FALSE(SyntheticFrameMarker::paintBGRA(plane.bytes, 335, 360, plane.bytesPerRow, 1));
    EXPECT_FALSE(SyntheticFrameMarker::paintBGRA(plane.bytes, 640, 31, plane.bytesPerRow, 1));
    EXPECT_FALSE(SyntheticFrameMarker::paintBGRA(std::span(plane.bytes).first(plane.bytes.size() - 1), 640, 360,
                                                 plane.bytesPerRow, 1));
    EXPECT_FALSE(SyntheticFrameMarker::paintBGRA(plane.bytes, 640, 360, 640 * 4 - 1, 1));
    // A refusal must come before the first write, so the picture is still untouched.
    EXPECT_EQ(plane.bytes, before);
    EXPECT_TRUE(SyntheticFrameMarker::paintBGRA(plane.bytes, 640, 360, plane.bytesPerRow, 0xFFFFFF));
    EXPECT_EQ(read(frame), 0xFFFFFFu);
}

}  // namespace
}  // namespace kavri
