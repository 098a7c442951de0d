#pragma once

#include <cstdint>
#include <vector>

namespace kavri {

// What a ClientSession tells its owner about sound: the host's audio and whether the host wants
// the device's microphone. Called on the session queue; the generation is the connection's. The
// owner may drop the session during a call. Every method does nothing unless the owner overrides it.
class ClientAudioObserver {
public:
    virtual ~ClientAudioObserver() = default;

    // One packet of the host's sound.
    virtual void audio(const std::vector<std::uint8_t>& packet);
    virtual void microphoneRequest(bool wanted, std::uint64_t generation);
};

} // namespace kavri
