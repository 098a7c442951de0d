#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/queue.hpp"
#include "platform/audio/audio_hardware.hpp"
#include "platform/audio/process_launcher.hpp"
#include "platform/codec/audio_buffer.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "ring/kavri_audio_ring.hpp"

namespace kavri {

// The application's side of the virtual microphone: installs the plug-in once, keeps the ring
// file open for writing, finds the plug-in's device, follows whether anything uses it, makes
// it the default input while a screen device is connected and writes the device's
// microphone audio into the ring.
class VirtualMicrophone : public std::enable_shared_from_this<VirtualMicrophone> {
public:
    static constexpr std::string_view deviceUID = "KavriMicrophone-orbitlane";
    static constexpr std::string_view driverName = "KavriAudioDriver.driver";
    static constexpr std::string_view driverPath = "/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver";
    static constexpr std::string_view ringPath = "/Library/Application Support/Kavri/Microphone.ring";
    static constexpr std::string_view installAttemptedKey = "kavri.microphone.driverInstallAttempted";
    static constexpr std::string_view queueLabel = "orbitlane.kavri.virtual-microphone";
    static constexpr double recheckDelay = 1.5;

    // What installing reads and runs; system() is the process's own.
    struct InstallEnvironment {
        UserDefaults& defaults;
        ProcessLauncher& launcher;
        std::optional<std::filesystem::path> resourceFolder;  // the application bundle's
        std::filesystem::path temporaryFolder;
        unsigned userID;

        static InstallEnvironment system();
    };

    // True when the plug-in and the ring file are both in place, installing them first if
    // needed; one attempt per user account, ever. Blocks for as long as the administrator
    // prompt; call it off the main thread.
    static bool installIfNeeded();
    static bool installIfNeeded(const InstallEnvironment& environment);

    // The path in single quotes, each quote inside written as '\''.
    static std::string quote(std::string_view path);
    // The install script for a plug-in bundle at `source`, run as root.
    static std::string installScript(std::string_view source, unsigned userID);
    // The osascript statement that runs the script at `scriptPath` with /bin/sh as an
    // administrator.
    static std::string appleScript(std::string_view scriptPath);

    // `queue` runs all device, listener and default-input work ("orbitlane.kavri.
    // virtual-microphone" in the program), and the clean-up when the last reference goes,
    // from whichever thread. `hardware` must outlive the object.
    static std::shared_ptr<VirtualMicrophone> create(std::shared_ptr<Queue> queue,
                                                     AudioHardware& hardware = AudioHardware::shared());
    ~VirtualMicrophone();
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    // Each hops onto the queue.
    void start();
    void stop();
    void setDefaultInputActive(bool active);
    // Appends the buffer's 32-bit float frames to the ring; from the host session's queue.
    void write(const PCMBuffer& buffer);
    // Told on the queue when the device's use changes. Set it before start().
    void setOnUseChanged(std::function<void(bool)> callback);

private:
    struct Token {};

public:
    VirtualMicrophone(Token, std::shared_ptr<Queue> queue, AudioHardware& hardware);

private:
    // On the queue.
    void installSystemListener();
    void resolveDevice();
    void refreshRunning();
    void applyDefaultInput();
    void restoreDefaultInputIfNeeded();
    void removeDeviceListener();
    void cleanup();
    void setRunning(bool running);
    AudioObjectID currentDefaultInput();
    void setDefaultInput(AudioObjectID device);
    AudioPropertyListener listenerFor(void (VirtualMicrophone::*step)());

    std::shared_ptr<Queue> queue_;
    AudioHardware& hardware_;

    std::mutex ringLock_;
    KavriAudioRing* ring_ = nullptr;  // under ringLock_

    // On queue_ only.
    AudioObjectID deviceID_ = 0;
    bool running_ = false;
    bool wantsDefaultInput_ = false;
    std::optional<AudioObjectID> previousDefaultInput_;
    AudioPropertyListener systemListener_;
    AudioPropertyListener deviceListener_;
    std::uint32_t deviceListenerSelector_ = 0;
    std::function<void(bool)> onUseChanged_;
    TimerHandle recheck_;
    // Bumped by every clean-up; listener notices from before it are dropped.
    std::uint64_t epoch_ = 0;
};

}  // namespace kavri
