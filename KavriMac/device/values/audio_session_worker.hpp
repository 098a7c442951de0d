#pragma once

#include "core/queue.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace kavri {

struct AudioSessionConfiguration {
    enum class Category { playAndRecord, playback };
    enum class Mode { standard, measurement };  // `standard` is the platform's default mode
    struct Options {
        static constexpr unsigned mixWithOthers = 1;
        static constexpr unsigned defaultToSpeaker = 2;
        static constexpr unsigned allowBluetoothHFP = 4;
        static constexpr unsigned allowBluetoothA2DP = 8;
    };

    Category category = Category::playback;
    Mode mode = Mode::standard;
    unsigned options = 0;

    bool operator==(const AudioSessionConfiguration&) const = default;

    static const AudioSessionConfiguration dictation;
    static const AudioSessionConfiguration preferred;
    static const AudioSessionConfiguration playback;
};

struct AudioSessionRequest {
    enum class Kind { preferred, dictation, playback };
    Kind kind = Kind::playback;
    bool fallbackToPlayback = false;  // with `preferred`

    static AudioSessionRequest preferredWith(bool fallbackToPlayback) { return {Kind::preferred, fallbackToPlayback}; }
    static AudioSessionRequest dictationOnly() { return {Kind::dictation, false}; }
    static AudioSessionRequest playbackOnly() { return {Kind::playback, false}; }
    bool operator==(const AudioSessionRequest&) const = default;
};

// The platform's audio session, as the worker uses it; called only on the worker's queue.
class AudioSessionBackend {
public:
    virtual ~AudioSessionBackend() = default;
    virtual bool canRecord() const = 0;
    virtual std::optional<AudioSessionConfiguration> currentConfiguration() const = 0;
    // False when the session refused the configuration.
    virtual bool setConfiguration(const AudioSessionConfiguration& configuration) = 0;
    virtual bool activate() = 0;
};

// Applies the device's audio-session settings on its own serial queue, one request at a time in
// submission order, falling back to play-back only when recording is not possible.
class AudioSessionWorker {
public:
    // `queue` defaults to a serial queue with `label`;
    // `main` (the owner's main queue, when there is one) is where `applyAndWait` must not run.
    explicit AudioSessionWorker(std::shared_ptr<AudioSessionBackend> backend,
                                std::string label = "orbitlane.kavri.audio-session",
                                std::shared_ptr<Queue> queue = nullptr, const Queue* main = nullptr);

    // Returns at once; `completion` runs on the worker's queue with the result.
    void submit(AudioSessionRequest request, std::function<void(bool)> completion = {});
    std::future<bool> apply(AudioSessionRequest request);
    // Blocks until performed. Throws KavriError "Audio session wait on the main queue" when called
    // on the main queue or on the worker's own queue, where the wait could never end.
    bool applyAndWait(AudioSessionRequest request);

private:
    std::shared_ptr<AudioSessionBackend> backend_;
    std::shared_ptr<Queue> queue_;
    const Queue* main_;
};

}  // namespace kavri
