/*
 * Puts an audio plug-in and its ring file in place through an administrator script, then runs the
 * application's end of them. Device state belongs to the queue: start(), stop() and the audio
 * server's notices post there, and resolveDevice() looks the device up, hooks its listener, then
 * applies the default-input wish and the in-use state. write() works on its caller's thread
 * instead and shares only the ring with the queue, under ringLock_. cleanup() undoes the device
 * work on stop() and on destruction, and must hand back the default input before the device id is
 * forgotten.
 */
#include "KavriMac/media/virtual_microphone.hpp"

#include <unistd.h>

#include <future>

#include "core/atomic_file.hpp"
#include "core/uuid_text.hpp"
#include "platform/audioserverplugin/system_paths.hpp"
#include "platform/bundle/bundle.hpp"
#include "platform/workspace/user_folders.hpp"

namespace kavri {
namespace {

// Needs no run-time initialisation and lives as long as the program, so resolveDevice() can lend
// its address as a string reference.
constinit cf::String gDeviceUID(VirtualMicrophone::deviceUID);

AudioPropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, AudioScope::global, AudioElement::main};
}

// The error_code overload keeps a failed lookup from throwing; it counts as not there.
bool exists(std::string_view systemPath) {
    std::error_code error;
    return std::filesystem::exists(SystemPaths::location(systemPath), error);
}

std::string ringLocation() { return SystemPaths::location(VirtualMicrophone::ringPath); }

}  // namespace

VirtualMicrophone::InstallEnvironment VirtualMicrophone::InstallEnvironment::system() {
    return {UserDefaults::standard(), ProcessLauncher::shared(), Bundle::main().resourceFolder(), UserFolders::temporary(),
            static_cast<unsigned>(::getuid())};
}

// Single quotes stop the shell from expanding anything inside; a quote in the path closes the
// string, adds an escaped quote and reopens it. So it's becomes 'it'\''s'.
std::string VirtualMicrophone::quote(std::string_view path) {
    std::string quoted = "'";
    for (const char c : path) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string VirtualMicrophone::installScript(std::string_view source, unsigned userID) {
    const std::string driver = "\"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver\"";
    const std::string stagedDriver = "\"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver.installing\"";
    const std::string ringFolder = "\"/Library/Application Support/Kavri\"";
    const std::string ring = quote(ringPath);
    const std::string stagedRing = quote(std::string(ringPath) + ".installing");
    const std::string size = std::to_string(KavriAudioRingStorageSize());
    // Both pieces are made under names nobody looks at and renamed into place last, the ring
    // after the plug-in: a script that stops early (set -e) leaves nothing that counts as
    // installed. Only root may write the ring's folder, so nobody can plant a link there;
    // the ring is made afresh and exclusively, never readable or writable by everyone:
    // without the audio server's group the install fails rather than opening it to all.
    std::string script;
    // Every later step relies on this: a failed copy or ownership change ends the script before
    // the renames are reached.
    script += "set -e\n";
    script += "/bin/mkdir -p \"/Library/Audio/Plug-Ins/HAL\"\n";
    // Clears what an interrupted earlier run may have left, so the copy does not merge into a
    // stale bundle.
    script += "/bin/rm -rf " + stagedDriver + "\n";
    script += "/usr/bin/ditto " + quote(source) + " " + stagedDriver + "\n";
    script += "/usr/sbin/chown -h -R root:wheel " + stagedDriver + "\n";
    script += "/bin/mkdir -p " + ringFolder + "\n";
    script += "/usr/sbin/chown -h root:wheel " + ringFolder + "\n";
    script += "/bin/chmod 755 " + ringFolder + "\n";
    script += "/bin/rm -f " + stagedRing + "\n";
    // The subshell keeps umask and noclobber to this one line. With umask 077 the file starts as
    // 0600, and set -C makes the redirection fail if the name already exists. One block of the
    // ring's storage size gives a zero-filled file of exactly that length.
    script += "(umask 077; set -C; /bin/dd if=/dev/zero bs=" + size + " count=1 2>/dev/null > " + stagedRing + ")\n";
    // The application's user owns the ring and the audio server reaches it through the group, so
    // the 660 below lets both read and write and leaves others out.
    script += "/usr/sbin/chown -h " + std::to_string(userID) + " " + stagedRing + "\n";
    script += "/usr/bin/chgrp -h _coreaudiod " + stagedRing + "\n";
    script += "/bin/chmod 660 " + stagedRing + "\n";
    // The old bundle has to go first: mv onto an existing folder would put the staged bundle
    // inside it instead of replacing it.
    script += "/bin/rm -rf " + driver + "\n";
    script += "/bin/mv " + stagedDriver + " " + driver + "\n";
    script += "/bin/mv -f " + stagedRing + " " + ring + "\n";
    // Restarts the audio server so that it loads the new plug-in. The closing true keeps a failed
    // restart from failing the script under set -e, since both pieces are already in place.
    script += "/bin/launchctl kickstart -k system/com.apple.audio.coreaudiod >/dev/null 2>&1 || "
              "/usr/bin/killall coreaudiod >/dev/null 2>&1 || true\n";
    return script;
}

// Two layers of escaping, innermost first: quote() for the shell, then backslashes and double
// quotes for the AppleScript string. The path /tmp/a'b is '/tmp/a'\''b' to the shell and is
// written '/tmp/a'\\''b' in the statement.
std::string VirtualMicrophone::appleScript(std::string_view scriptPath) {
    const std::string command = "/bin/sh " + quote(scriptPath);
    std::string escaped;
    for (const char c : command) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else {
            escaped += c;
        }
    }
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

bool VirtualMicrophone::installIfNeeded() { return installIfNeeded(InstallEnvironment::system()); }

bool VirtualMicrophone::installIfNeeded(const InstallEnvironment& environment) {
    if (exists(driverPath) && exists(ringPath)) return true;
    // Checked after the files, so an installation that is already complete still reports true once
    // the attempt has been used up.
    if (environment.defaults.boolean(installAttemptedKey)) return false;
    if (!environment.resourceFolder) return false;
    const auto source = *environment.resourceFolder / driverName;
    std::error_code error;
    if (!std::filesystem::exists(source, error)) return false;

    // A random name keeps two runs from sharing a script, and mode 0600 below keeps other accounts
    // from reading or changing it before it runs as root.
    const auto script =
        environment.temporaryFolder / ("kavri-audio-install-" + uuidText(randomUuid()) + ".sh");
    try {
        writeFileAtomically(script, installScript(source.string(), environment.userID), 0600);
    } catch (const std::exception&) {
        std::filesystem::remove(script, error);
        return false;
    }
    auto process = environment.launcher.launch("/usr/bin/osascript", {"-e", appleScript(script.string())});
    // A launch that fails has shown no prompt, so the attempt is not recorded and a later call may
    // try again.
    if (!process) {
        std::filesystem::remove(script, error);
        return false;
    }
    // Before waiting, so a cancelled or failed prompt is never shown again.
    environment.defaults.setBoolean(installAttemptedKey, true);
    // The script must stay on disk until the process ends, because the shell opens it only after
    // the prompt is accepted.
    const int status = process->waitUntilExit();
    std::filesystem::remove(script, error);
    if (status != 0) return false;
    // Exit status 0 alone is not taken as success; both files have to be found.
    return exists(driverPath) && exists(ringPath);
}

std::shared_ptr<VirtualMicrophone> VirtualMicrophone::create(std::shared_ptr<Queue> queue, AudioHardware& hardware) {
    auto owned = std::make_unique<VirtualMicrophone>(Token{}, queue, hardware);
    // The last reference may go on any thread; the object is destroyed, and so cleaned up, on
    // the queue, and the release waits for it: a release just before the program exits must
    // not leave the virtual device as the default input. Queue work holds the object while it
    // runs, so none runs once it is released.
    return std::shared_ptr<VirtualMicrophone>(owned.release(), [queue](VirtualMicrophone* released) {
        std::unique_ptr<VirtualMicrophone> last(released);
        // Already on the queue: posting and waiting here would block the very queue that has to
        // run the posted work.
        if (queue->callerIsOnQueue()) return last.reset();
        std::promise<void> done;
        // Capturing by reference holds because this thread stays in wait() until the task has set
        // the promise.
        queue->post([&] {
            last.reset();
            done.set_value();
        });
        done.get_future().wait();
    });
}

VirtualMicrophone::VirtualMicrophone(Token, std::shared_ptr<Queue> queue, AudioHardware& hardware)
    : queue_(std::move(queue)), hardware_(hardware) {}

// On the queue (see create()).
VirtualMicrophone::~VirtualMicrophone() { cleanup(); }

// Posted, so it takes its place in order with start(), and held weakly, so pending work does not
// keep the object alive. The callback hears later changes only, not the present state.
void VirtualMicrophone::setOnUseChanged(std::function<void(bool)> callback) {
    queue_->post([weak = weak_from_this(), callback = std::move(callback)]() mutable {
        if (auto self = weak.lock()) self->onUseChanged_ = std::move(callback);
    });
}

// May be called again: an open ring and an installed system listener are kept, and the pending
// recheck is replaced.
void VirtualMicrophone::start() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->ringLock_);
            if (self->ring_ == nullptr) self->ring_ = KavriAudioRingOpen(ringLocation().c_str(), true);
        }
        // Listening comes before looking, so a device that appears between the two steps still
        // brings a notice.
        self->installSystemListener();
        self->resolveDevice();
        // For an audio server that is still loading the plug-in; clean-up cancels it.
        if (self->recheck_) self->recheck_->cancel();
        self->recheck_ = self->queue_->after(recheckDelay, [weak] {
            if (auto again = weak.lock()) again->resolveDevice();
        });
    });
}

void VirtualMicrophone::stop() {
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->cleanup();
    });
}

void VirtualMicrophone::setDefaultInputActive(bool active) {
    queue_->post([weak = weak_from_this(), active] {
        auto self = weak.lock();
        if (!self) return;
        // The wish is kept even while no device is known; resolveDevice() applies it once one is
        // found.
        self->wantsDefaultInput_ = active;
        self->applyDefaultInput();
    });
}

void VirtualMicrophone::write(const PCMBuffer& buffer) {
    const std::uint32_t frames = buffer.frameLength();
    const float* left = buffer.floatChannel(0);
    if (frames == 0 || left == nullptr) return;
    // Mono goes to both sides of the ring, and so does a buffer whose second channel has no data.
    const float* right = buffer.format().channelCount() >= 2 ? buffer.floatChannel(1) : left;
    if (right == nullptr) right = left;
    std::lock_guard lock(ringLock_);
    // Covers a write that comes before start() has run on the queue, and retries an open that
    // failed earlier. If it fails again, these frames are dropped.
    if (ring_ == nullptr) ring_ = KavriAudioRingOpen(ringLocation().c_str(), true);
    if (ring_ == nullptr) return;
    KavriAudioRingWrite(ring_, left, right, frames);
}

AudioPropertyListener VirtualMicrophone::listenerFor(void (VirtualMicrophone::*step)()) {
    // The server calls listeners on our queue; the step runs in a fresh turn of it, unless a
    // clean-up came in between: a notice from before stop() must not undo it.
    return std::make_shared<const AudioPropertyListenerBlock>(
        [weak = weak_from_this(), step, epoch = epoch_](std::uint32_t, const AudioPropertyAddress*) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->post([weak, step, epoch] {
                auto again = weak.lock();
                // A listener made at epoch 0 whose notice runs after one clean-up finds epoch 1
                // and does nothing.
                if (again && again->epoch_ == epoch) ((*again).*step)();
            });
        });
}

void VirtualMicrophone::installSystemListener() {
    if (systemListener_) return;
    auto listener = listenerFor(&VirtualMicrophone::resolveDevice);
    if (hardware_.addPropertyListener(AudioObject::system, globalAddress(AudioProperty::devices), queue_, listener) ==
        AudioStatus::ok) {
        // Kept only when the server accepted it, so a refused registration is tried again by the
        // next start().
        systemListener_ = std::move(listener);
    }
}

void VirtualMicrophone::resolveDevice() {
    AudioObjectID device = AudioObject::unknown;
    std::uint32_t size = sizeof device;
    cf::StringRef uid = &gDeviceUID;
    const OSStatus status = hardware_.getPropertyData(AudioObject::system,
                                                      globalAddress(AudioProperty::translateUIDToDevice),
                                                      sizeof uid, &uid, size, &device);
    if (status != AudioStatus::ok || size != sizeof device || device == AudioObject::unknown) {
        // Order matters here and below: restoring compares the current input with deviceID_, which
        // removeDeviceListener() sets to 0.
        restoreDefaultInputIfNeeded();
        removeDeviceListener();
        setRunning(false);
        return;
    }
    // Device list notices also come for unrelated devices; with the same id the existing listener
    // stays and only the state is refreshed.
    if (device != deviceID_) {
        restoreDefaultInputIfNeeded();
        removeDeviceListener();
        deviceID_ = device;
        auto listener = listenerFor(&VirtualMicrophone::refreshRunning);
        // Takes the first selector the device accepts and remembers it, because removal has to
        // name the same one.
        for (const std::uint32_t selector : {AudioProperty::deviceIsRunningSomewhere, AudioProperty::deviceIsRunning}) {
            if (hardware_.addPropertyListener(device, globalAddress(selector), queue_, listener) == AudioStatus::ok) {
                deviceListener_ = listener;
                deviceListenerSelector_ = selector;
                break;
            }
        }
        // Without a listener, changes of use would go unseen, so the device is treated as not
        // found. The next resolveDevice() then sees a different id and tries again.
        if (!deviceListener_) deviceID_ = 0;
    }
    applyDefaultInput();
    refreshRunning();
}

// Reads the first selector that answers; no known device or no readable value counts as not in
// use.
void VirtualMicrophone::refreshRunning() {
    std::optional<std::uint32_t> value;
    if (deviceID_ != 0) {
        for (const std::uint32_t selector : {AudioProperty::deviceIsRunningSomewhere, AudioProperty::deviceIsRunning}) {
            std::uint32_t read = 0;
            std::uint32_t size = sizeof read;
            if (hardware_.getPropertyData(deviceID_, globalAddress(selector), 0, nullptr, size, &read) ==
                    AudioStatus::ok &&
                size == sizeof read) {
                value = read;
                break;
            }
        }
    }
    if (!value) {
        setRunning(false);
        return;
    }
    const bool inUse = *value != 0;
    if (inUse == running_) return;
    // The reset precedes setRunning(), so the callback finds the ring already reset. It happens
    // only on the change from idle to in use, as an unchanged state has returned above.
    if (inUse) {
        // The plug-in starts reading from fresh audio.
        std::lock_guard lock(ringLock_);
        KavriAudioRingReset(ring_);
    }
    setRunning(inUse);
}

// Reports a change of `running_` only.
void VirtualMicrophone::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    if (auto callback = onUseChanged_) callback(running);
}

// Gives 0 when the read fails; the callers never switch back to a remembered 0.
AudioObjectID VirtualMicrophone::currentDefaultInput() {
    AudioObjectID device = 0;
    std::uint32_t size = sizeof device;
    if (hardware_.getPropertyData(AudioObject::system, globalAddress(AudioProperty::defaultInputDevice), 0, nullptr,
                                  size, &device) != AudioStatus::ok ||
        size != sizeof device) {
        return 0;
    }
    return device;
}

void VirtualMicrophone::setDefaultInput(AudioObjectID device) {
    // The result is not ours to act on: a refused switch leaves the user's device in place.
    hardware_.setPropertyData(AudioObject::system, globalAddress(AudioProperty::defaultInputDevice), sizeof device,
                              &device);
}

// Say the user's input is 41 and ours is 77. Turning the wish on remembers 41 and selects 77;
// turning it off selects 41 again, unless the user has meanwhile picked another device, which is
// then left alone.
void VirtualMicrophone::applyDefaultInput() {
    if (deviceID_ == 0) return;
    const AudioObjectID current = currentDefaultInput();
    if (wantsDefaultInput_) {
        if (current == deviceID_) return;
        // Only the first switch records the input, so taking the default again later does not
        // overwrite the device to go back to.
        if (!previousDefaultInput_) previousDefaultInput_ = current;
        setDefaultInput(deviceID_);
        return;
    }
    if (!previousDefaultInput_) return;
    if (current == deviceID_ && *previousDefaultInput_ != 0) setDefaultInput(*previousDefaultInput_);
    previousDefaultInput_.reset();
}

// Gives the input back whatever wantsDefaultInput_ says, for when the device goes away or changes.
// The wish itself is untouched, so a device found later is made the default again.
void VirtualMicrophone::restoreDefaultInputIfNeeded() {
    if (previousDefaultInput_ && deviceID_ != 0 && *previousDefaultInput_ != 0 &&
        currentDefaultInput() == deviceID_) {
        setDefaultInput(*previousDefaultInput_);
    }
    previousDefaultInput_.reset();
}

void VirtualMicrophone::removeDeviceListener() {
    if (deviceID_ != 0 && deviceListener_) {
        hardware_.removePropertyListener(deviceID_, globalAddress(deviceListenerSelector_), deviceListener_);
    }
    deviceListener_.reset();
    deviceID_ = 0;
}

// Safe to run twice: stop() and then release.
void VirtualMicrophone::cleanup() {
    // Raised first, so that notices already posted to the queue are out of date by the time they
    // run.
    ++epoch_;
    if (recheck_) {
        recheck_->cancel();
        recheck_.reset();
    }
    restoreDefaultInputIfNeeded();
    removeDeviceListener();
    if (systemListener_) {
        hardware_.removePropertyListener(AudioObject::system, globalAddress(AudioProperty::devices), systemListener_);
        systemListener_.reset();
    }
    {
        std::lock_guard lock(ringLock_);
        KavriAudioRingClose(ring_);
        // Cleared under the lock, so a concurrent write() sees either the open ring or null, not a
        // closed one.
        ring_ = nullptr;
    }
    // Comes last and tells the callback that use has ended, if the device was in use.
    setRunning(false);
}

}  // namespace kavri
