/*
 * Empty default bodies let an owner override just the sound events it uses.
 */
#include "KavriMac/device/session/client_audio_observer.hpp"

namespace kavri {

void ClientAudioObserver::audio(const std::vector<std::uint8_t>&) {}
void ClientAudioObserver::microphoneRequest(bool, std::uint64_t) {}

} // namespace kavri
