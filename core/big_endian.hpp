/*
 * Turns integers into bytes, most significant first, and back. The writer's multi-byte fields go
 * through put, the reader's integers through take, which moves position_ on only after a
 * successful check. No tag or length is added, so fields must be read in the order and widths they
 * were written.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavri {

// Appends fixed-width big-endian fields to a byte string.
class BigEndianWriter {
public:
    explicit BigEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }

private:
    void put(std::uint64_t value, int width) {
        // From the top byte down: 0x1234 with width 2 is shifted by 8, then 0, and appends 0x12,
        // 0x34.
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    // Held by reference: the vector must outlive the writer, and what it already holds stays in
    // front.
    std::vector<std::uint8_t>& out_;
};

// Reads fixed-width big-endian fields from a view; every read checks what remains first and
// yields nothing (and consumes nothing) when the bytes are not there.
class BigEndianReader {
public:
    explicit BigEndianReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - position_; }
    std::size_t position() const { return position_; }
    bool atEnd() const { return remaining() == 0; }

    std::optional<std::uint8_t> u8() { return take<std::uint8_t>(1); }
    std::optional<std::uint16_t> u16() { return take<std::uint16_t>(2); }
    std::optional<std::uint32_t> u32() { return take<std::uint32_t>(4); }
    std::optional<std::uint64_t> u64() { return take<std::uint64_t>(8); }
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) {
        // Comparing with remaining() avoids position_ + count, which could wrap for a huge count.
        if (count > remaining()) return std::nullopt;
        auto slice = data_.subspan(position_, count);
        position_ += count;
        return slice;
    }
    std::span<const std::uint8_t> rest() {
        auto slice = data_.subspan(position_);
        position_ = data_.size();
        return slice;
    }

private:
    template <typename T>
    std::optional<T> take(std::size_t width) {
        if (width > remaining()) return std::nullopt;
        std::uint64_t value = 0;
        // Bytes 0x12, 0x34 give 0x12, then 0x1234.
        for (std::size_t index = 0; index < width; ++index) value = (value << 8) | data_[position_ + index];
        position_ += width;
        return static_cast<T>(value);
    }

    // Slices from bytes() and rest() point into this same memory, so it must outlive them too.
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace kavri
