#pragma once

// The libav* handles of the codec layer: the picture handles every layer shares, and the
// resampler only the audio converter uses.

#include "platform/libav/handles.hpp"

extern "C" {
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace kavri::av {

struct ResampleDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using Resample = std::unique_ptr<SwrContext, ResampleDeleter>;

// Keeps libav* quiet on stderr except for errors; called before any codec is opened.
void quietLogging();

// The library's text for one of its negative status codes.
std::string errorText(int code);

}  // namespace kavri::av
