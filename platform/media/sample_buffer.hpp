#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/media/audio_description.hpp"
#include "platform/media/format_description.hpp"
#include "platform/media/media_dictionary.hpp"
#include "platform/media/media_time.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

// A timed media sample as the platform hands it out: an image, compressed video data with its
// format description, or PCM audio with its stream description; plus per-sample attachments.
struct SampleBuffer {
    bool valid = true;
    bool dataReady = true;
    MediaTime presentationTime = MediaTime::invalid();
    MediaTime duration = MediaTime::invalid();
    std::int64_t sampleCount = 0;

    std::shared_ptr<PixelBuffer> imageBuffer;
    std::shared_ptr<const FormatDescription> videoFormat;
    std::optional<AudioStreamDescription> audioFormat;

    // Compressed bytes; absent for image and audio samples.
    std::optional<std::vector<std::uint8_t>> dataBuffer;
    // PCM bytes, one buffer per channel for non-interleaved formats, else one.
    std::vector<std::vector<std::uint8_t>> audioBuffers;

    // The attachments array: absent unless someone made it. Entries are meant to be
    // dictionaries, but readers check.
    std::optional<std::vector<MediaValue>> attachments;

    // The first attachment dictionary, when the array exists and holds one.
    const MediaDictionary* firstAttachment() const;
};

// Keys of the per-sample attachment dictionary.
struct SampleAttachmentKey {
    static constexpr std::string_view notSync = "NotSync";
};

}  // namespace kavri
