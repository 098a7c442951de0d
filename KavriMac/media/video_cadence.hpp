#pragma once

#include <cstdint>
#include <optional>

namespace kavri {

// The per-tick encode decision: a new capture, the last one again while the screen is still,
// or nothing. Holds no state beyond its fields; used on the owner's queue.
class VideoCadence {
public:
    enum class FrameKind { captured, repeated, idle };
    struct Frame {
        FrameKind kind;
        std::int64_t capture = 0;  // the capture to encode, for `captured`

        bool operator==(const Frame&) const = default;
    };

    // fps within 1...120; the window within the legacy and maximum frame windows.
    VideoCadence(int fps, int maximumWindow);

    int fps() const { return fps_; }
    int maximumWindow() const { return maximumWindow_; }
    std::optional<std::int64_t> latestCapture() const { return latestCapture_; }
    std::optional<std::int64_t> submittedCapture() const { return submittedCapture_; }
    int stillTicks() const { return stillTicks_; }
    double interval() const { return 1.0 / fps_; }

    // Records the newest capture; answers the one it replaces when that was never submitted.
    std::optional<std::int64_t> captured(std::int64_t capture);
    // None when nothing may be sent this tick: not ready (the encoder cannot take a picture), no
    // capture, or the window full. A capture waits here meanwhile, and a newer one replaces it.
    std::optional<Frame> next(bool ready, int inFlight, int window);

private:
    int fps_;
    int maximumWindow_;
    std::optional<std::int64_t> latestCapture_;
    std::optional<std::int64_t> submittedCapture_;
    int stillTicks_ = 0;
};

}  // namespace kavri
