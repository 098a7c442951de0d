/*
 * Decodes the device's microphone packets into the session's sink and works out which start or
 * stop the device still has to hear. Three flags drive it: what the hello agreed, whether the Mac
 * is using the microphone now, and which of the two the device was last told. The decoder is made
 * on the first packet that needs it and dropped when the stream breaks or ends.
 */
#include "KavriMac/host/host_microphone.hpp"

#include "KavriMac/media/audio_decoder.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

HostMicrophone::HostMicrophone(std::shared_ptr<Queue> queue, Writer writer, bool inUse)
    : queue_(std::move(queue)), microphoneWriter_(std::move(writer)), microphoneInUse_(inUse) {}

HostMicrophone::~HostMicrophone() = default;

void HostMicrophone::negotiate(bool offered) {
    assertOnQueue(*queue_);
    // An offer counts only if a sink exists at this moment; one that configure installs later does
    // not turn the feature on by itself.
    wantsMicrophone_ = offered && microphoneWriter_;
}

void HostMicrophone::configure(Writer writer, bool inUse) {
    assertOnQueue(*queue_);
    microphoneWriter_ = std::move(writer);
    microphoneInUse_ = inUse;
    if (!inUse) microphoneDecoder_.reset();
}

void HostMicrophone::frame(const std::vector<std::uint8_t>& payload) {
    assertOnQueue(*queue_);
    if (!wantsMicrophone_ || !microphoneInUse_ || !microphoneWriter_) return;
    // The next frame starts afresh.
    try {
        if (!microphoneDecoder_) microphoneDecoder_ = std::make_shared<AudioDecoder>();
        if (auto pcm = microphoneDecoder_->decode(payload)) microphoneWriter_(*pcm);
    } catch (const std::exception&) {
        microphoneDecoder_.reset();
    }
}

void HostMicrophone::reply(std::uint16_t code) {
    assertOnQueue(*queue_);
    auto step = Control::microphoneStepFromRaw(code);
    if (!wantsMicrophone_ || !step) throw KavriError::invalid("Unnegotiated microphone reply");
    // Both flags are cleared so that they agree again, and tell stays silent until configure
    // reports use once more.
    if (*step == Control::MicrophoneStep::unavailable) {
        microphoneInUse_ = false;
        microphoneSent_ = false;
        microphoneDecoder_.reset();
    }
}

std::optional<Control> HostMicrophone::tell() {
    assertOnQueue(*queue_);
    if (!wantsMicrophone_ || !microphoneWriter_ || microphoneSent_ == microphoneInUse_) return std::nullopt;
    microphoneSent_ = microphoneInUse_;
    auto step = microphoneInUse_ ? Control::MicrophoneStep::start : Control::MicrophoneStep::stop;
    if (!microphoneInUse_) microphoneDecoder_.reset();
    return Control::microphone(step);
}

void HostMicrophone::close() {
    assertOnQueue(*queue_);
    microphoneDecoder_.reset();
    microphoneSent_ = false;
}

bool HostMicrophone::wantsMicrophone() const {
    assertOnQueue(*queue_);
    return wantsMicrophone_;
}

}  // namespace kavri
