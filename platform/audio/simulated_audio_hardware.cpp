/*
 * Keeps the state of an audio server in memory: devices by id, the default input, listener
 * registrations and a few counters, under one mutex. Clients reach it through the four overridden
 * property calls, while the other public methods change or inspect the same state directly. A
 * method that announces a change writes it inside a locked block, leaves the block and then calls
 * notify, which locks again to pick the matching registrations. That order matters because
 * std::mutex is not recursive. Listeners run as tasks posted to the queue they were registered
 * with.
 */
#include "platform/audio/simulated_audio_hardware.hpp"

#include <algorithm>
#include <cstring>

namespace kavri {

// The base class's accessor is defined here, so a program linked with this code gets the
// simulation wherever it asks for the shared hardware.
AudioHardware& AudioHardware::shared() { return SimulatedAudioHardware::shared(); }

SimulatedAudioHardware& SimulatedAudioHardware::shared() {
    // Built on the first call, and state carries over between users until reset() is called.
    static SimulatedAudioHardware hardware;
    return hardware;
}

// nextDevice_ is deliberately absent from the list: ids keep counting, so an id held from before
// does not name a device added later. After one device 64 and a reset, the next is 65. No listener
// is told of the reset.
void SimulatedAudioHardware::reset() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    defaultInput_ = 0;
    defaultInputSets_ = 0;
    translationFails_ = false;
    registrations_.clear();
    restartHook_ = nullptr;
    restarts_ = 0;
}

// Ids count up from 64, well clear of the system object's 1.
AudioObjectID SimulatedAudioHardware::addDevice(std::string uid) {
    AudioObjectID device;
    {
        std::lock_guard lock(mutex_);
        device = nextDevice_++;
        // The subscript creates the entry, with both running flags 0 and no property missing.
        devices_[device].uid = std::move(uid);
    }
    notify(AudioObject::system, AudioProperty::devices);
    return device;
}

void SimulatedAudioHardware::removeDevice(AudioObjectID device) {
    {
        std::lock_guard lock(mutex_);
        devices_.erase(device);
        // Registrations go with their device, so removing such a listener afterwards answers
        // illegalOperation.
        std::erase_if(registrations_, [&](const Registration& entry) { return entry.object == device; });
    }
    notify(AudioObject::system, AudioProperty::devices);
}

// An unknown id changes nothing, and nobody hears of it, since a listener can only be registered
// on an existing device. For a known device the notification goes out even if the value stays the
// same.
void SimulatedAudioHardware::setRunningSomewhere(AudioObjectID device, bool running) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = devices_.find(device); found != devices_.end()) found->second.runningSomewhere = running;
    }
    notify(device, AudioProperty::deviceIsRunningSomewhere);
}

void SimulatedAudioHardware::setRunning(AudioObjectID device, bool running) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = devices_.find(device); found != devices_.end()) found->second.running = running;
    }
    notify(device, AudioProperty::deviceIsRunning);
}

// The selector is only marked as missing, which hasProperty checks. Listeners registered earlier
// stay and are still notified, because notify does not look at the marks.
void SimulatedAudioHardware::removeProperty(AudioObjectID device, std::uint32_t selector) {
    std::lock_guard lock(mutex_);
    if (const auto found = devices_.find(device); found != devices_.end()) found->second.missing.insert(selector);
}

// Unlike setPropertyData, this accepts an id without looking it up, leaves defaultInputSets_ alone
// and notifies even when the device is already the default.
void SimulatedAudioHardware::userSelectsDefaultInput(AudioObjectID device) {
    {
        std::lock_guard lock(mutex_);
        defaultInput_ = device;
    }
    notify(AudioObject::system, AudioProperty::defaultInputDevice);
}

void SimulatedAudioHardware::setTranslationFails(bool fails) {
    std::lock_guard lock(mutex_);
    translationFails_ = fails;
}

AudioObjectID SimulatedAudioHardware::defaultInput() const {
    std::lock_guard lock(mutex_);
    return defaultInput_;
}

std::size_t SimulatedAudioHardware::defaultInputSets() const {
    std::lock_guard lock(mutex_);
    return defaultInputSets_;
}

std::size_t SimulatedAudioHardware::listenerCount(AudioObjectID object, std::uint32_t selector) const {
    std::lock_guard lock(mutex_);
    // Scope and element are not compared, and a registration whose queue has gone still counts.
    return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
        return entry.object == object && entry.address.selector == selector;
    }));
}

void SimulatedAudioHardware::restart() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        ++restarts_;
        // The hook is copied so that it can run unlocked; it may then call addDevice or other
        // methods that take mutex_. The count is raised first, so the hook already sees the new
        // value. Devices and registrations survive a restart.
        hook = restartHook_;
    }
    if (hook) hook();
}

void SimulatedAudioHardware::setRestartHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    restartHook_ = std::move(hook);
}

std::size_t SimulatedAudioHardware::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

// Takes no lock itself, so the caller must hold mutex_. The system object and the devices have
// separate sets of selectors.
bool SimulatedAudioHardware::hasProperty(AudioObjectID object, std::uint32_t selector) const {
    if (object == AudioObject::system) {
        return selector == AudioProperty::devices || selector == AudioProperty::translateUIDToDevice ||
               selector == AudioProperty::defaultInputDevice;
    }
    const auto found = devices_.find(object);
    if (found == devices_.end() || found->second.missing.contains(selector)) return false;
    return selector == AudioProperty::deviceIsRunningSomewhere || selector == AudioProperty::deviceIsRunning ||
           selector == AudioProperty::deviceUID;
}

// On entry `size` is the room in `data`, and on success it becomes the number of bytes written.
// Errors leave both untouched. The object is checked before the property, so a removed device
// answers badObject whatever the selector.
OSStatus SimulatedAudioHardware::getPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                                 std::uint32_t qualifierSize, const void* qualifier,
                                                 std::uint32_t& size, void* data) {
    std::lock_guard lock(mutex_);
    if (object != AudioObject::system && !devices_.contains(object)) return AudioStatus::badObject;
    if (!hasProperty(object, address.selector)) return AudioStatus::unknownProperty;
    if (data == nullptr) return AudioStatus::illegalOperation;
    const auto answer = [&](std::uint32_t value) {
        if (size < sizeof value) return AudioStatus::badPropertySize;
        std::memcpy(data, &value, sizeof value);
        size = sizeof value;
        return AudioStatus::ok;
    };
    switch (address.selector) {
        case AudioProperty::devices: {
            // Only whole ids are given, in ascending order, and a short buffer is no error: with a
            // size of 10 there is room for 10 / 4 = 2 ids, and size comes back as 8.
            const std::uint32_t room = size / sizeof(AudioObjectID);
            std::uint32_t given = 0;
            for (const auto& [id, device] : devices_) {
                if (given == room) break;
                std::memcpy(static_cast<std::uint8_t*>(data) + given * sizeof id, &id, sizeof id);
                ++given;
            }
            size = given * static_cast<std::uint32_t>(sizeof(AudioObjectID));
            return AudioStatus::ok;
        }
        case AudioProperty::translateUIDToDevice: {
            if (translationFails_) return AudioStatus::unspecified;
            // The qualifier is the address of a string reference, so its size must be that of a
            // pointer, not of the text.
            if (qualifierSize != sizeof(cf::StringRef) || qualifier == nullptr) return AudioStatus::badPropertySize;
            cf::StringRef uid = nullptr;
            std::memcpy(&uid, qualifier, sizeof uid);
            AudioObjectID match = AudioObject::unknown;
            for (const auto& [id, device] : devices_) {
                // The loop runs on after a match, so if devices 64 and 65 share a UID, 65 is the
                // answer. With no match the call succeeds with id 0.
                if (uid != nullptr && device.uid == uid->text()) match = id;
            }
            return answer(match);
        }
        case AudioProperty::defaultInputDevice: return answer(defaultInput_);
        // at() finds the device because hasProperty accepts this selector only for an object in
        // devices_.
        case AudioProperty::deviceIsRunningSomewhere: return answer(devices_.at(object).runningSomewhere);
        case AudioProperty::deviceIsRunning: return answer(devices_.at(object).running);
    }
    return AudioStatus::unknownProperty;
}

OSStatus SimulatedAudioHardware::setPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                                 std::uint32_t size, const void* data) {
    {
        std::lock_guard lock(mutex_);
        if (object != AudioObject::system) return devices_.contains(object) ? AudioStatus::unknownProperty
                                                                           : AudioStatus::badObject;
        if (address.selector != AudioProperty::defaultInputDevice) return AudioStatus::unknownProperty;
        if (size != sizeof(AudioObjectID) || data == nullptr) return AudioStatus::badPropertySize;
        AudioObjectID device;
        std::memcpy(&device, data, sizeof device);
        if (!devices_.contains(device)) return AudioStatus::illegalOperation;
        // Counted before the comparison below, so setting the current default again raises the
        // count but sends no notification.
        ++defaultInputSets_;
        if (defaultInput_ == device) return AudioStatus::ok;
        defaultInput_ = device;
    }
    notify(AudioObject::system, AudioProperty::defaultInputDevice);
    return AudioStatus::ok;
}

OSStatus SimulatedAudioHardware::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                     const std::shared_ptr<Queue>& queue,
                                                     AudioPropertyListener listener) {
    if (!queue || !listener) return AudioStatus::illegalOperation;
    std::lock_guard lock(mutex_);
    if (object != AudioObject::system && !devices_.contains(object)) return AudioStatus::badObject;
    if (!hasProperty(object, address.selector)) return AudioStatus::unknownProperty;
    // The queue is stored as a weak pointer and is not kept alive by its registration. Duplicates
    // are not merged: a listener added twice is called twice per change.
    registrations_.push_back({object, address, queue, std::move(listener)});
    return AudioStatus::ok;
}

OSStatus SimulatedAudioHardware::removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                        const AudioPropertyListener& listener) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& entry) {
        // Scope, element and queue play no part in the match. Only the first match is erased, so a
        // listener added twice needs two removals.
        return entry.object == object && entry.address.selector == address.selector && entry.listener == listener;
    });
    if (found == registrations_.end()) return AudioStatus::illegalOperation;
    registrations_.erase(found);
    return AudioStatus::ok;
}

void SimulatedAudioHardware::notify(AudioObjectID object, std::uint32_t selector) {
    std::vector<std::pair<std::shared_ptr<Queue>, AudioPropertyListener>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : registrations_) {
            if (entry.object != object || entry.address.selector != selector) continue;
            // Locking the weak pointer keeps the queue alive until the post below; a registration
            // whose queue has gone is passed over.
            if (auto queue = entry.queue.lock()) targets.emplace_back(std::move(queue), entry.listener);
        }
    }
    const AudioPropertyAddress changed{selector, AudioScope::global, AudioElement::main};
    for (auto& [queue, listener] : targets) {
        // The task holds its own copies of listener and address, since the locals here may be gone
        // when it runs. A listener removed after this point is therefore still called. The 1 is
        // the number of addresses passed.
        queue->post([listener = listener, changed] { (*listener)(1, &changed); });
    }
}

}  // namespace kavri
