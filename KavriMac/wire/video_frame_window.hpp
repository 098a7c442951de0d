#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace kavri {

// How many video frames may be unacknowledged: 16 unless both sides agreed on 32.
struct VideoFrameWindow {
    static constexpr std::int64_t legacy = 16;
    static constexpr std::int64_t maximum = 32;
    // The token that agrees on the maximum: "video-window-v1=32".
    static std::string feature();

    // Host side: the window for a device's hello capability list.
    static std::int64_t negotiated(std::string_view features);
    // Device side: the window the host's ready list chose; `offered` tells whether the device's
    // own hello carried the token. Throws "Host selected an unsupported video window".
    static std::int64_t selected(std::string_view features, bool offered);
};

// The device's record of received video frames that it has not acknowledged yet.
class VideoReceiveWindow {
public:
    VideoReceiveWindow() = default;
    explicit VideoReceiveWindow(std::int64_t capacity) : capacity_(capacity) {}

    std::int64_t capacity() const { return capacity_; }
    const std::set<std::uint32_t>& pending() const { return pending_; }
    std::int64_t count() const { return static_cast<std::int64_t>(pending_.size()); }

    // Clamps to 16 ... 32; throws "Video window reduced with outstanding frames" and keeps the
    // old capacity when fewer would remain than are pending.
    void configure(std::int64_t capacity);
    // Throws "Video receive window exceeded" when full or when the sequence is already pending.
    void accept(std::uint32_t sequence);
    bool acknowledge(std::uint32_t sequence) { return pending_.erase(sequence) == 1; }
    void reset();

private:
    std::int64_t capacity_ = VideoFrameWindow::legacy;
    std::set<std::uint32_t> pending_;
};

}  // namespace kavri
