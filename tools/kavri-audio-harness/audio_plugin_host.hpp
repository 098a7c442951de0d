#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audioserverplugin/driver_interface.hpp"

namespace kavri {

// A stand-in for the audio server around one plug-in module: it loads the module, takes the
// driver from its factory, offers the host interface (storage in memory, notifications
// recorded) and drives properties and IO as the server does. Modules are never unloaded.
class AudioPlugInHost {
public:
    struct Notification {
        AudioObjectID object = 0;
        std::vector<AudioPropertyAddress> addresses;
    };

    // Loads the module and asks its factory for the plug-in type and the driver interface;
    // throws std::runtime_error when either fails.
    explicit AudioPlugInHost(const std::filesystem::path& module);
    ~AudioPlugInHost();
    AudioPlugInHost(const AudioPlugInHost&) = delete;
    AudioPlugInHost& operator=(const AudioPlugInHost&) = delete;

    // The module's factory, for asking it about other types.
    PlugInFactory factory() const { return factory_; }
    DriverRef driver() const { return driver_; }
    const DriverInterface& table() const { return **driver_; }
    // The host interface this host passes to Initialize.
    PlugInHostRef hostInterface() const;

    OSStatus initialize();

    // Storage the plug-in reads with CopyFromStorage and writes with WriteToStorage.
    void store(const std::string& key, cf::TypeRef value);
    cf::TypeRef stored(const std::string& key) const;

    std::vector<Notification> notifications() const;
    void clearNotifications();
    // Waits until at least `count` notifications arrived (some come from the plug-in's own
    // threads); false when they did not within `seconds`.
    bool waitForNotifications(std::size_t count, double seconds) const;

    OSStatus getData(AudioObjectID object, AudioPropertyAddress address, std::uint32_t qualifierSize,
                     const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize, void* outData) const;
    OSStatus setData(AudioObjectID object, AudioPropertyAddress address, std::uint32_t qualifierSize,
                     const void* qualifier, std::uint32_t dataSize, const void* data) const;
    std::optional<std::uint32_t> uint32(AudioObjectID object, std::uint32_t selector,
                                        std::uint32_t scope = AudioScope::global) const;
    std::optional<double> float64(AudioObjectID object, std::uint32_t selector) const;
    // A text property, released after reading.
    std::optional<std::string> text(AudioObjectID object, std::uint32_t selector) const;
    std::optional<AudioStreamDescription> streamFormat(AudioObjectID stream) const;
    // The device for a UID through the plug-in object's translation.
    std::optional<AudioObjectID> deviceForUID(const std::string& uid) const;

    OSStatus startIO(AudioObjectID device) const;
    OSStatus stopIO(AudioObjectID device) const;
    // One IO cycle reading `frames` interleaved stereo frames from the device's input stream.
    OSStatus readCycle(AudioObjectID device, AudioObjectID stream, std::uint32_t frames, float* buffer) const;
    // Starts IO, reads `frames` frames in cycles of `cycleFrames`, stops IO.
    std::vector<float> record(AudioObjectID device, AudioObjectID stream, std::uint32_t frames,
                              std::uint32_t cycleFrames = 512) const;

private:
    // What the plug-in keeps as its host: it outlives this object, since a module may call its
    // host from its own threads after the host is gone; the calls then do nothing.
    struct HostBlock {
        PlugInHostInterface table;
        AudioPlugInHost* owner;  // under hostsMutex()
    };
    static std::mutex& hostsMutex();
    static OSStatus propertiesChanged(PlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                      const AudioPropertyAddress* addresses);
    static OSStatus copyFromStorage(PlugInHostRef host, cf::StringRef key, cf::TypeRef* outData);
    static OSStatus writeToStorage(PlugInHostRef host, cf::StringRef key, cf::TypeRef data);

    void* module_ = nullptr;
    PlugInFactory factory_ = nullptr;
    DriverRef driver_ = nullptr;
    HostBlock* host_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, cf::TypeRef> storage_;
    std::vector<Notification> notifications_;
};

// What the harness reports of a device and the frames it read.
struct AudioPlugInReport {
    std::string name;
    std::string uid;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    double peak = 0;
    double rms = 0;

    std::string json() const;
};

// Initialises the plug-in, finds the device by `uid`, reads `frames` frames and measures them.
// Throws std::runtime_error when a step fails.
AudioPlugInReport measurePlugIn(AudioPlugInHost& host, const std::string& uid, std::uint32_t frames,
                                std::vector<float>* samples = nullptr);

}  // namespace kavri
