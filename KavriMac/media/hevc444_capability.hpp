#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// Up to which size and rate a device decodes HEVC 4:4:4 10-bit video.
class HEVC444Capability {
public:

    // None unless both sides are even and in 32...3840, the area is at most 8,294,400 and the
    // rate is 60 or 120.
    static std::optional<HEVC444Capability> make(int width, int height, int framesPerSecond);
    // The one "hevc44410-v1=WxH@F" piece of a capability list; none when absent, malformed
    // or given twice.
    static std::optional<HEVC444Capability> parse(std::string_view features);

    std::string feature() const;
    // A stream of this size and rate fits, in either orientation.
    bool supports(int width, int height, int framesPerSecond) const;

    int width() const { return width_; }
    int height() const { return height_; }
    int framesPerSecond() const { return framesPerSecond_; }

    bool operator==(const HEVC444Capability&) const = default;

private:
    HEVC444Capability(int width, int height, int framesPerSecond)
        : width_(width), height_(height), framesPerSecond_(framesPerSecond) {}

    int width_;
    int height_;
    int framesPerSecond_;
};

}  // namespace kavri
