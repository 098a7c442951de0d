#pragma once

#include "platform/codec/audio_buffer.hpp"

namespace kavri {

// The compressed format of the audio and microphone streams: AAC, 48000 Hz, 2 channels,
// 1024 frames a packet.
AudioFormat aacFormat();
// What the decoder gives: standard 32-bit float non-interleaved PCM at 48000 Hz, 2 channels.
AudioFormat pcmFormat();

}  // namespace kavri
