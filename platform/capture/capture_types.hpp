#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/display_system.hpp"
#include "platform/media/media_time.hpp"
#include "platform/media/sample_buffer.hpp"

namespace kavri {

// A failure reported by the capture framework.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
};

// The platform's error for work cancelled before it could finish.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

struct CaptureDisplay {
    DisplayID displayID = 0;
    int width = 0;   // points
    int height = 0;  // points
    Rect frame;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// What a stream captures: one display, without the windows listed.
struct ContentFilter {
    CaptureDisplay display;
    std::vector<std::uint32_t> excludingWindows;
};

enum class CaptureResolution { automatic, best, nominal };
enum class CaptureDynamicRange { SDR, hdrLocalDisplay, hdrCanonicalDisplay };

// A stream's settings. The optional ones are absent until set: the framework then uses its
// default (48000 Hz, 2 channels, SDR, clicks not shown).
struct StreamConfiguration {
    int width = 1920;
    int height = 1080;
    bool preservesAspectRatio = false;
    CaptureResolution captureResolution = CaptureResolution::automatic;
    MediaTime minimumFrameInterval = MediaTime::zero();
    int queueDepth = 3;
    std::uint32_t pixelFormat = 0;
    bool showsCursor = true;
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = false;
    std::optional<int> sampleRate;
    std::optional<int> channelCount;
    std::optional<CaptureDynamicRange> captureDynamicRange;
    std::optional<bool> showMouseClicks;
    std::string colorSpaceName;
};

enum class StreamOutputType { screen, audio, microphone };

// Status of a delivered screen sample, under FrameInfoKey::status.
enum class FrameStatus : std::int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// Keys of a screen sample's first attachment dictionary.
struct FrameInfoKey {
    static constexpr std::string_view status = "SCStreamFrameInfoStatus";
    static constexpr std::string_view displayTime = "SCStreamFrameInfoDisplayTime";
    static constexpr std::string_view dirtyRects = "SCStreamFrameInfoDirtyRects";
};

class CaptureStream;

// Receives samples on the queue its stream was given.
class CaptureStreamOutput {
public:
    virtual ~CaptureStreamOutput() = default;
    virtual void stream(CaptureStream& stream, std::shared_ptr<SampleBuffer> sample, StreamOutputType type) = 0;
};

// Told when a stream stops by itself; on a thread of the framework's choosing.
class CaptureStreamDelegate {
public:
    virtual ~CaptureStreamDelegate() = default;
    virtual void streamDidStop(CaptureStream& stream, const std::exception& error) = 0;
};

// A rectangle as the platform writes it into a dictionary, and back.
MediaValue rectDictionary(const Rect& rect);
std::optional<Rect> rectFromDictionary(const MediaValue& value);

// The conversion of host clock ticks to nanoseconds (numerator / denominator).
struct HostTimebase {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
};

}  // namespace kavri
