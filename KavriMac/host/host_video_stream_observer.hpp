#pragma once

#include <cstdint>
#include <exception>

#include "KavriMac/media/stream_resolution.hpp"

namespace kavri {

// What a video stream tells the pipeline that owns it, on the session queue while the stream is
// open. Only videoReady and videoFailed may close the stream.
class HostVideoStreamObserver {
public:
    virtual ~HostVideoStreamObserver() = default;

    // Capture moves to this display; the encoder for it is being made.
    virtual void videoCapturing(std::uint32_t display) = 0;
    // The encoder for the new capture was made at this size.
    virtual void videoSized(StreamResolution size) = 0;
    // Capture runs with the current encoder.
    virtual void videoReady() = 0;
    // The stream cannot go on; the pipeline ends.
    virtual void videoFailed(std::exception_ptr error) = 0;
};

}  // namespace kavri
