/*
 * Captures one display and passes its frames and sound to callbacks. `start` builds the stream,
 * `retarget` moves the running stream to another display or size, and `stop` ends it for good.
 * Samples come in through `stream`, which drops incomplete frames, optionally records trace
 * entries, and sends on each image with its time and changed fraction. `lock_` guards `stream_`
 * and `stopping_`, so that a `stop` arriving during `start` is not lost.
 */
#include "KavriMac/media/screen_source.hpp"

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "KavriMac/wire/audio_stream.hpp"
#include "core/kavri_error.hpp"
#include "platform/capture/screen_capture.hpp"
#include "platform/media/four_cc.hpp"

#include <algorithm>
#include <limits>

namespace kavri {

namespace {

// Zero at 120 fps; every other rate is held to 60 frames a second.
MediaTime minimumInterval(int fps) { return fps == 120 ? MediaTime::zero() : MediaTime::make(1, 60); }

std::optional<CaptureDisplay> findDisplay(const ShareableContent& content, DisplayID displayID) {
    for (const auto& display : content.displays) {
        if (display.displayID == displayID) return display;
    }
    return std::nullopt;
}

bool isArrayOfDictionaries(const std::vector<MediaValue>& values) {
    // An empty list passes, so callers that need an entry must check for that themselves.
    return std::all_of(values.begin(), values.end(), [](const MediaValue& value) { return value.dictionary() != nullptr; });
}

std::optional<std::int64_t> nanosecondsOf(std::uint64_t ticks, const HostTimebase& timebase) {
    if (timebase.denominator == 0) return std::nullopt;
    // Refuses a product that would overflow 64 bits; the zero test keeps this check from dividing
    // by zero.
    if (timebase.numerator != 0 && ticks > std::numeric_limits<std::uint64_t>::max() / timebase.numerator) {
        return std::nullopt;
    }
    // Multiplying first keeps the precision: with a timebase of 125/3, 24,000,000 ticks give
    // 1,000,000,000 ns. The result is capped at the largest signed value before the cast.
    const std::uint64_t nanoseconds = ticks * timebase.numerator / timebase.denominator;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(nanoseconds, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

bool ScreenSource::permissionGranted() { return ScreenCapture::current().preflightScreenCaptureAccess(); }

StreamColor ScreenSource::color(DisplayID displayID) {
    return ScreenCapture::current().isWideGamutDisplay(displayID) ? StreamColor::displayP3 : StreamColor::sRGB;
}

StreamResolution ScreenSource::resolution(DisplayID displayID, std::optional<StreamResolution::Request> requested,
                                          bool native) {
    const auto& capture = ScreenCapture::current();
    const auto mode = capture.currentModePixelSize(displayID);
    // The current mode's pixel size is preferred; the display's general pixel size is the fallback
    // when no mode is known.
    const auto size = mode ? *mode : capture.displayPixels(displayID);
    return native ? StreamResolution::selectNative(size.width, size.height, requested)
                  : StreamResolution::select(size.width, size.height, requested);
}

void ScreenSource::start(int width, int height, Queue& queue, bool showsCursor, int fps, StreamColor color, bool audio,
                         DisplayID displayID) {
    if (!permissionGranted()) {
        throw KavriError::invalid("screen recording permission required; no permission bypass is attempted");
    }
    const auto content = ScreenCapture::current().shareableContent(false, true);
    {
        std::lock_guard lock(lock_);
        // `stop` may have come during the queries above; leaving here avoids building a stream
        // that nobody wants.
        if (stopping_) throw CancellationError();
    }
    const auto display = findDisplay(content, displayID);
    if (!display) {
        throw KavriError::invalid("selected display unavailable");
    }
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.preservesAspectRatio = true;
    configuration.captureResolution = CaptureResolution::best;
    configuration.minimumFrameInterval = minimumInterval(fps);
    configuration.queueDepth = 4;
    configuration.pixelFormat = PixelFormat::bgra32;
    configuration.showsCursor = showsCursor;
    configuration.capturesAudio = audio;
    if (audio) {
        // Keeps sound played by this process out of the capture, so it is not sent back.
        configuration.excludesCurrentProcessAudio = true;
        configuration.sampleRate = static_cast<int>(AudioStream::sampleRate);
        configuration.channelCount = static_cast<int>(AudioStream::channels);
    }
    configuration.captureDynamicRange = CaptureDynamicRange::SDR;
    configuration.showMouseClicks = false;
    configuration.colorSpaceName = std::string(colorSpaceName(color));
    // Kept so that `retarget` can change a few fields and leave the rest as set here.
    configuration_ = configuration;

    // The stream gets weak references, so it does not keep this object alive. They are empty
    // unless a `shared_ptr` already owns the source, so it must be created that way.
    auto stream = ScreenCapture::current().makeStream(ContentFilter{*display, {}}, configuration, weak_from_this());
    stream->addStreamOutput(weak_from_this(), StreamOutputType::screen, queue);
    if (audio) {
        stream->addStreamOutput(weak_from_this(), StreamOutputType::audio, queue);
    }
    {
        std::lock_guard lock(lock_);
        // The test and the store share one lock: either `stop` ran first and this throws, or
        // `stop` will find the stream.
        if (stopping_) throw CancellationError();
        stream_ = stream;
    }
    // Runs without the lock, so `stop` need not wait for the capture to start.
    stream->startCapture();
    bool stopped;
    {
        std::lock_guard lock(lock_);
        stopped = stopping_;
    }
    if (stopped) {
        // stop came while capture was starting: it found the stream stored but not yet running.
        try {
            stream->stopCapture();
        } catch (const CaptureError&) {
        }
    }
}

void ScreenSource::retarget(DisplayID displayID, StreamColor color, int width, int height, int fps) {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(lock_);
        // The local copy keeps the stream object alive even if `stop` takes `stream_` meanwhile.
        // `configuration_` is outside the lock, so `start` and `retarget` must not overlap.
        stream = stream_;
    }
    if (!stream || !configuration_) {
        throw KavriError::invalid("capture not running");
    }
    const auto content = ScreenCapture::current().shareableContent(false, true);
    const auto display = findDisplay(content, displayID);
    // Checked before any field changes, so a missing display leaves the stored configuration as it
    // was.
    if (!display) {
        throw KavriError::invalid("display disappeared");
    }
    configuration_->width = width;
    configuration_->height = height;
    configuration_->minimumFrameInterval = minimumInterval(fps);
    configuration_->colorSpaceName = std::string(colorSpaceName(color));
    // Two separate updates: if this one throws, the filter still points at the old display, while
    // `configuration_` already holds the new values.
    stream->updateConfiguration(*configuration_);
    stream->updateContentFilter(ContentFilter{*display, {}});
}

void ScreenSource::stop() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(lock_);
        // Nothing here sets this back to false, so a later `start` on the same object throws
        // `CancellationError`.
        stopping_ = true;
        // Taking the stream out under the lock lets one caller stop it; a second `stop` finds none
        // and returns.
        stream = std::move(stream_);
        stream_.reset();
    }
    if (!stream) {
        return;
    }
    try {
        stream->stopCapture();
    } catch (const CaptureError&) {
        // A stream that never started or already failed has nothing left to stop.
    }
}

void ScreenSource::streamDidStop(CaptureStream&, const std::exception& error) {
    // The callback is copied before the call, so replacing `onError` from inside it does not
    // destroy the function that is running.
    if (const auto callback = onError) {
        callback(error);
    }
}

void ScreenSource::stream(CaptureStream&, std::shared_ptr<SampleBuffer> sample, StreamOutputType type) {
    if (!sample || !sample->valid) {
        return;
    }
    // Audio leaves before the attachment checks, which apply to video frames.
    if (type == StreamOutputType::audio) {
        if (const auto callback = onAudio) callback(std::move(sample));
        return;
    }
    // These checks must come before `firstAttachment` is dereferenced below.
    if (!sample->attachments || sample->attachments->empty() || !isArrayOfDictionaries(*sample->attachments)) {
        return;
    }
    const auto& info = *sample->firstAttachment();
    if (info.empty()) {
        return;
    }
    const auto* status = info.find(FrameInfoKey::status);
    // Other statuses, such as idle, bring no new picture, so they never reach `onFrame`.
    if (status == nullptr || status->integer() != static_cast<std::int64_t>(FrameStatus::complete) ||
        !sample->imageBuffer) {
        return;
    }
    // Tracing comes before the callback, so the source entries are recorded ahead of anything the
    // callback does with the frame.
    if (videoFrameTrace && videoFrameTrace->isEnabled()) {
        trace(*sample, info);
    }
    const double fraction = dirtyFraction(*sample);
    if (const auto callback = onFrame) {
        callback(sample->imageBuffer, sample->presentationTime, fraction);
    }
}

void ScreenSource::trace(const SampleBuffer& sample, const MediaDictionary& info) {
    // The frame's time in nanoseconds is the value of the first entry and the `aux` of the others,
    // which ties one frame's entries together. Without a numeric time nothing is recorded.
    const auto pts = sample.presentationTime.converted(1'000'000'000);
    if (!pts.isNumeric()) {
        return;
    }
    auto& writable = *videoFrameTrace;
    writable.record(VideoFrameTraceStage::sourcePTS, {.value = pts.value, .outcome = VideoFrameTraceOutcome::captured});
    if (const auto* displayTime = info.find(FrameInfoKey::displayTime)) {
        const auto ticks = displayTime->integer();
        const auto timebase = ScreenCapture::current().hostTimebase();
        // A missing or negative time, or an unknown timebase, skips this entry alone; the marker
        // is still looked for.
        if (ticks && *ticks >= 0 && timebase) {
            if (const auto nanoseconds = nanosecondsOf(static_cast<std::uint64_t>(*ticks), *timebase)) {
                writable.record(VideoFrameTraceStage::sourceDisplayTime,
                                {.value = *nanoseconds, .aux = pts.value, .outcome = VideoFrameTraceOutcome::captured});
            }
        }
    }
    std::optional<std::uint32_t> marker;
    const auto& image = *sample.imageBuffer;
    // The marker is read from the first plane of BGRA images; any other image takes the path of an
    // unreadable marker and is recorded as -1.
    if (image.pixelFormat() == PixelFormat::bgra32 && !image.planes().empty()) {
        const auto& plane = image.planes().front();
        marker = SyntheticFrameMarker::decodeBGRA(plane.bytes, image.width(), image.height(), plane.bytesPerRow);
    }
    if (marker) {
        writable.record(VideoFrameTraceStage::sourceMarkerObserved,
                        {.value = *marker, .aux = pts.value, .outcome = VideoFrameTraceOutcome::captured});
    } else {
        writable.record(VideoFrameTraceStage::sourceMarkerObserved,
                        {.value = -1, .aux = pts.value, .outcome = VideoFrameTraceOutcome::invalidSample});
    }
}

double ScreenSource::dirtyFraction(const SampleBuffer& sample) {
    const auto* info = sample.firstAttachment();
    if (!sample.imageBuffer || info == nullptr) {
        // When the changed area cannot be told, the answer is 1, the whole frame, so no change is
        // understated.
        return 1;
    }
    const double area = double(sample.imageBuffer->width()) * double(sample.imageBuffer->height());
    const auto* list = info->find(FrameInfoKey::dirtyRects);
    if (area <= 0 || list == nullptr || list->array() == nullptr || !isArrayOfDictionaries(*list->array())) {
        return 1;
    }
    double sum = 0;
    for (const auto& entry : *list->array()) {
        if (const auto rect = rectFromDictionary(entry)) {
            // Entries that are not rectangles add nothing, and an empty list gives 0. A 960x540
            // rectangle in a 1920x1080 image gives 518,400 / 2,073,600 = 0.25.
            sum += std::abs(rect->size.width * rect->size.height);
        }
    }
    // Overlapping rectangles are counted twice, so the sum can exceed the image's area and is
    // capped at 1.
    return std::min(sum / area, 1.0);
}

}  // namespace kavri
