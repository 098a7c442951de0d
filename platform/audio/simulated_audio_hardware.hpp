#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/audio_hardware.hpp"

namespace kavri {

// The audio server of a simulated Mac, set up and inspected by tests: devices with a UID and
// their two running properties, the default input device, and the listeners of each object.
// Changes that tests make notify listeners as the server would.
class SimulatedAudioHardware final : public AudioHardware {
public:
    static SimulatedAudioHardware& shared();

    // No devices, default input 0, no listeners, no failures, no restarts.
    void reset();

    // A new device; the system's device list changes.
    AudioObjectID addDevice(std::string uid);
    void removeDevice(AudioObjectID device);
    void setRunningSomewhere(AudioObjectID device, bool running);
    void setRunning(AudioObjectID device, bool running);
    // The device answers neither reads nor listeners for `selector` (an older server).
    void removeProperty(AudioObjectID device, std::uint32_t selector);
    // The user picks another default input; listeners of the system object hear of it.
    void userSelectsDefaultInput(AudioObjectID device);
    // Translating a UID fails with an error rather than answering 0.
    void setTranslationFails(bool fails);

    AudioObjectID defaultInput() const;
    // How often a client set the default input.
    std::size_t defaultInputSets() const;
    std::size_t listenerCount(AudioObjectID object, std::uint32_t selector) const;

    // The audio server restarts; `hook` runs after each restart (tests publish the plug-in's
    // device there, as the server would after loading it).
    void restart();
    void setRestartHook(std::function<void()> hook);
    std::size_t restarts() const;

    OSStatus getPropertyData(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                             const void* qualifier, std::uint32_t& size, void* data) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t size,
                             const void* data) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                 const std::shared_ptr<Queue>& queue, AudioPropertyListener listener) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                    const AudioPropertyListener& listener) override;

private:
    struct Device {
        std::string uid;
        std::uint32_t runningSomewhere = 0;
        std::uint32_t running = 0;
        std::set<std::uint32_t> missing;
    };
    struct Registration {
        AudioObjectID object;
        AudioPropertyAddress address;
        std::weak_ptr<Queue> queue;
        AudioPropertyListener listener;
    };

    SimulatedAudioHardware() = default;
    bool hasProperty(AudioObjectID object, std::uint32_t selector) const;  // under mutex_
    // Collects under mutex_, posts after it is released.
    void notify(AudioObjectID object, std::uint32_t selector);

    mutable std::mutex mutex_;
    std::map<AudioObjectID, Device> devices_;
    AudioObjectID nextDevice_ = 64;
    AudioObjectID defaultInput_ = 0;
    std::size_t defaultInputSets_ = 0;
    bool translationFails_ = false;
    std::vector<Registration> registrations_;
    std::function<void()> restartHook_;
    std::size_t restarts_ = 0;
};

}  // namespace kavri
