/*
 * Brings the platform's audio session into a requested configuration and activates it, as jobs on
 * a queue. submit posts the job, apply wraps submit in a future, and applyAndWait blocks on that
 * future. The job itself goes through perform, which picks the configuration, and configure, which
 * talks to the backend.
 */
#include "KavriMac/device/values/audio_session_worker.hpp"

#include "core/asio_queue.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

using Options = AudioSessionConfiguration::Options;

// Differs from `preferred` in the Bluetooth option alone: HFP carries a headset's microphone,
// while A2DP is output only.
const AudioSessionConfiguration AudioSessionConfiguration::dictation{
    Category::playAndRecord, Mode::measurement,
    Options::mixWithOthers | Options::defaultToSpeaker | Options::allowBluetoothHFP};
const AudioSessionConfiguration AudioSessionConfiguration::preferred{
    Category::playAndRecord, Mode::measurement,
    Options::mixWithOthers | Options::defaultToSpeaker | Options::allowBluetoothA2DP};
const AudioSessionConfiguration AudioSessionConfiguration::playback{Category::playback, Mode::standard,
                                                                    Options::mixWithOthers};

// `label` is used only when no queue is given. `main` is not owned, so it must outlive every call
// of applyAndWait.
AudioSessionWorker::AudioSessionWorker(std::shared_ptr<AudioSessionBackend> backend, std::string label,
                                       std::shared_ptr<Queue> queue, const Queue* main)
    : backend_(std::move(backend)),
      queue_(queue ? std::move(queue) : std::make_shared<AsioQueue>(std::move(label))),
      main_(main) {}

namespace {

bool configure(AudioSessionBackend& backend, const AudioSessionConfiguration& configuration) {
    auto current = backend.currentConfiguration();
    // Play-and-record plays back already: play-back only is not forced over it.
    bool alreadyPlays = configuration == AudioSessionConfiguration::playback && current &&
                        current->category == AudioSessionConfiguration::Category::playAndRecord;
    // A matching configuration is not set again, but the session is still activated below. An
    // unknown current configuration counts as different.
    if ((!current || *current != configuration) && !alreadyPlays) {
        if (!backend.setConfiguration(configuration)) return false;
    }
    return backend.activate();
}

bool perform(AudioSessionBackend& backend, AudioSessionRequest request) {
    switch (request.kind) {
    case AudioSessionRequest::Kind::dictation: return configure(backend, AudioSessionConfiguration::dictation);
    case AudioSessionRequest::Kind::playback: return configure(backend, AudioSessionConfiguration::playback);
    case AudioSessionRequest::Kind::preferred:
        // The fallback covers a refused configuration or activation too, not just a missing
        // ability to record.
        if (backend.canRecord() && configure(backend, AudioSessionConfiguration::preferred)) return true;
        return request.fallbackToPlayback && configure(backend, AudioSessionConfiguration::playback);
    }
    return false;
}

}  // namespace

void AudioSessionWorker::submit(AudioSessionRequest request, std::function<void(bool)> completion) {
    // The job captures the backend and not `this`, so it does not depend on the worker still
    // existing when it runs.
    queue_->post([backend = backend_, request, completion = std::move(completion)] {
        bool result = perform(*backend, request);
        if (completion) completion(result);
    });
}

std::future<bool> AudioSessionWorker::apply(AudioSessionRequest request) {
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    submit(request, [promise](bool result) { promise->set_value(result); });
    return future;
}

bool AudioSessionWorker::applyAndWait(AudioSessionRequest request) {
    // Checked before anything is posted, so a refused call leaves no request behind.
    if ((main_ && main_->isCurrent()) || queue_->isCurrent()) {
        throw KavriError::invalid("Audio session wait on the main queue");
    }
    return apply(request).get();
}

}  // namespace kavri
