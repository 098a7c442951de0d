#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/queue.hpp"
#include "platform/audioserverplugin/audio_object.hpp"
#include "platform/audioserverplugin/core_foundation.hpp"

namespace kavri {

// A property listener as the platform takes it: a block told which addresses changed. The
// same block (by identity) removes it again.
using AudioPropertyListenerBlock = std::function<void(std::uint32_t count, const AudioPropertyAddress* addresses)>;
using AudioPropertyListener = std::shared_ptr<const AudioPropertyListenerBlock>;

// The audio server's objects as its clients see them: properties read and set by address,
// listeners that run on a queue the client gives. Safe from any thread.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // `size` is the room in `data` on entry and the bytes written on success.
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                     std::uint32_t qualifierSize, const void* qualifier, std::uint32_t& size,
                                     void* data) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t size,
                                     const void* data) = 0;
    // The listener runs on `queue` while both exist; the queue is held weakly.
    virtual OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                         const std::shared_ptr<Queue>& queue, AudioPropertyListener listener) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                            const AudioPropertyListener& listener) = 0;

    // The process's audio server: the simulated one on this machine.
    static AudioHardware& shared();
};

}  // namespace kavri
