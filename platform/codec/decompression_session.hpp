#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/media/format_description.hpp"
#include "platform/media/media_dictionary.hpp"
#include "platform/media/media_time.hpp"
#include "platform/media/pixel_buffer.hpp"
#include "platform/media/sample_buffer.hpp"

namespace kavri {

struct DecoderSpecification {
    bool requireHardwareAcceleratedVideoDecoder = false;
};

// What the decoded images look like.
struct DecompressionImageAttributes {
    std::uint32_t pixelFormat = 0;
    bool ioSurfaceBacked = false;
    bool metalCompatible = false;
};

struct DecompressionPropertyKey {
    static constexpr std::string_view realTime = "RealTime";
    static constexpr std::string_view usingHardwareAcceleratedVideoDecoder = "UsingHardwareAcceleratedVideoDecoder";
};

struct DecodeFrameFlag {
    static constexpr std::uint32_t enableAsynchronousDecompression = 1;
};

struct DecodeInfoFlag {
    static constexpr std::uint32_t asynchronous = 1;
    static constexpr std::uint32_t frameDropped = 2;
};

// Called once for every decoded sample: its frame reference, a status, information flags, the
// image (null on error or drop) and its presentation time. It may run on the thread that called
// decodeFrame, before that call returns, or on the session's own thread.
using DecompressionOutputHandler =
    std::function<void(std::optional<std::uint64_t> frameReference, std::int32_t status, std::uint32_t infoFlags,
                       std::shared_ptr<PixelBuffer> image, MediaTime presentationTime)>;

// A video decompression session for one format: compressed samples of that format in (their
// units behind 4-byte big-endian lengths), one image per sample out through the handler.
// Methods may be called from one thread at a time; no output arrives after invalidate returns.
class DecompressionSession {
public:
    virtual ~DecompressionSession() = default;

    // Returns a status; `session` is set only on success.
    static std::int32_t create(std::shared_ptr<const FormatDescription> format,
                               const std::optional<DecoderSpecification>& decoderSpecification,
                               const DecompressionImageAttributes& attributes, DecompressionOutputHandler handler,
                               std::shared_ptr<DecompressionSession>& session);

    virtual std::int32_t setProperty(std::string_view key, const MediaValue& value) = 0;
    // `value` is set only on success.
    virtual std::int32_t copyProperty(std::string_view key, std::optional<MediaValue>& value) const = 0;
    virtual std::int32_t decodeFrame(const SampleBuffer& sample, std::uint32_t flags,
                                     std::optional<std::uint64_t> frameReference, std::uint32_t* infoFlagsOut) = 0;
    // Returns once every frame handed over so far has been output.
    virtual std::int32_t waitForAsynchronousFrames() = 0;
    virtual void invalidate() = 0;
};

}  // namespace kavri
