#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "KavriMac/wire/control.hpp"
#include "core/queue.hpp"

namespace kavri {

class AudioDecoder;
class PCMBuffer;

// The microphone route of one pipeline: the device's sound decoded into the session's sink
// while some Mac application records, and the start and stop the device is told. Lives on the
// session queue; sends nothing itself, its pipeline sends what it answers.
class HostMicrophone {
public:
    using Writer = std::function<void(const PCMBuffer&)>;

    // `queue` is the session queue every call runs on.
    HostMicrophone(std::shared_ptr<Queue> queue, Writer writer, bool inUse);
    ~HostMicrophone();
    HostMicrophone(const HostMicrophone&) = delete;
    HostMicrophone& operator=(const HostMicrophone&) = delete;

    // At the hello: the device offered the microphone and may use it.
    void negotiate(bool offered);
    // The session's sink and the Mac's use of the virtual microphone, now.
    void configure(Writer writer, bool inUse);
    // One AAC packet from the device; heard only while negotiated and in use. A fault costs the
    // packet and the decoder, never the session.
    void frame(const std::vector<std::uint8_t>& payload);
    // The device's "microphone" reply; throws when it was never negotiated or names no step.
    void reply(std::uint16_t code);
    // The start or stop the device is to hear, once per change of the Mac's use; none while
    // nothing changed.
    std::optional<Control> tell();
    // The pipeline closed: the decoder goes, and a later start would be told again.
    void close();

    bool wantsMicrophone() const;

private:
    const std::shared_ptr<Queue> queue_;
    Writer microphoneWriter_;
    std::shared_ptr<AudioDecoder> microphoneDecoder_;
    bool wantsMicrophone_ = false;
    bool microphoneInUse_;
    bool microphoneSent_ = false;
};

}  // namespace kavri
