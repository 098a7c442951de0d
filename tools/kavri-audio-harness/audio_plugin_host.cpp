/*
 * Runs one audio plug-in module inside the current process and plays the server's part towards it.
 * Control goes out through the driver's function table, and comes back through three static
 * callbacks that find their AudioPlugInHost through the HostBlock holding the interface table.
 * That block's owner pointer is guarded by a process-wide mutex, while storage and notifications
 * are guarded by a mutex of each host. A caller constructs the host, calls initialize, looks up a
 * device and then reads frames; measurePlugIn performs that sequence and reduces the frames to a
 * peak and an RMS.
 */
#include "tools/kavri-audio-harness/audio_plugin_host.hpp"

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace kavri {

namespace {

// Every host block ever made, so each stays valid for the modules that hold it. Never
// destroyed: a module's detached threads may still notify its host while the process exits.
std::deque<std::unique_ptr<void, void (*)(void*)>>& hostBlocks() {
    // HostBlock is private to AudioPlugInHost, so the deque holds untyped pointers, each with a
    // function that knows how to delete it.
    static auto* blocks = new std::deque<std::unique_ptr<void, void (*)(void*)>>;
    return *blocks;
}

}  // namespace

// Guards the list of host blocks and the owner field in each of them. Where a callback needs both
// locks it takes this one first and the host's own mutex_ second; new code must keep that order or
// two threads could deadlock.
std::mutex& AudioPlugInHost::hostsMutex() {
    static std::mutex mutex;
    return mutex;
}

AudioPlugInHost::AudioPlugInHost(const std::filesystem::path& module) {
    {
        std::lock_guard hosts(hostsMutex());
        // The interface table has to stay the first member of HostBlock, because the callbacks
        // receive a pointer to the table and cast it back to the whole block.
        host_ = new HostBlock{{&AudioPlugInHost::propertiesChanged, &AudioPlugInHost::copyFromStorage,
                               &AudioPlugInHost::writeToStorage},
                              this};
        hostBlocks().emplace_back(host_, [](void* block) { delete static_cast<HostBlock*>(block); });
    }
    // RTLD_NOW resolves the module's symbols at once, so a missing one fails here and not in the
    // middle of a later call. RTLD_LOCAL keeps its symbols out of the lookups of other modules.
    module_ = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) throw std::runtime_error(std::string("cannot load plug-in: ") + ::dlerror());
    factory_ = reinterpret_cast<PlugInFactory>(::dlsym(module_, "KavriAudio_Create"));
    if (factory_ == nullptr) throw std::runtime_error("plug-in has no factory");
    cf::UUIDRef type = cf::createUUID(DriverUUID::plugInType);
    void* made = factory_(nullptr, type);
    cf::release(type);
    if (made == nullptr) throw std::runtime_error("factory refused the plug-in type");
    auto* unknown = static_cast<DriverRef>(made);
    void* queried = nullptr;
    // The factory's result is used just to ask for the driver interface. A zero status with a null
    // pointer also counts as refusal, since every later call goes through driver_.
    if ((*unknown)->queryInterface(unknown, DriverUUID::driverInterface, &queried) != 0 || queried == nullptr) {
        throw std::runtime_error("plug-in has no driver interface");
    }
    driver_ = static_cast<DriverRef>(queried);
}

AudioPlugInHost::~AudioPlugInHost() {
    // The module stays loaded: its later notifications may still arrive on its own threads,
    // so they are cut off here rather than by unloading.
    {
        // Callbacks hold this mutex for their whole run, so taking it waits for one in progress.
        // Those that come later see a null owner and return before touching any member of this
        // object.
        std::lock_guard hosts(hostsMutex());
        host_->owner = nullptr;
    }
    std::lock_guard lock(mutex_);
    for (auto& [key, value] : storage_) cf::release(value);
    storage_.clear();
}

PlugInHostRef AudioPlugInHost::hostInterface() const { return &host_->table; }

OSStatus AudioPlugInHost::initialize() { return table().initialize(driver_, hostInterface()); }

// Storage keeps its own reference to each value, so the caller still has to release the one it
// holds.
void AudioPlugInHost::store(const std::string& key, cf::TypeRef value) {
    std::lock_guard lock(mutex_);
    auto& slot = storage_[key];
    cf::release(slot);
    slot = cf::retain(value);
}

// The returned pointer carries no extra reference: it is good while the entry stays in storage,
// and the caller must not release it. A key that was never written gives null.
cf::TypeRef AudioPlugInHost::stored(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = storage_.find(key);
    return found == storage_.end() ? nullptr : found->second;
}

std::vector<AudioPlugInHost::Notification> AudioPlugInHost::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

void AudioPlugInHost::clearNotifications() {
    std::lock_guard lock(mutex_);
    notifications_.clear();
}

bool AudioPlugInHost::waitForNotifications(std::size_t count, double seconds) const {
    // The predicate is checked before the first wait and again after each wake-up, so
    // notifications that arrived earlier count too. Call clearNotifications first to wait for new
    // ones.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return notifications_.size() >= count; });
}

OSStatus AudioPlugInHost::propertiesChanged(PlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                            const AudioPropertyAddress* addresses) {
    std::lock_guard hosts(hostsMutex());
    AudioPlugInHost* owner = reinterpret_cast<const HostBlock*>(host)->owner;
    if (owner == nullptr) return 0;
    AudioPlugInHost& self = *owner;
    std::lock_guard lock(self.mutex_);
    // The addresses are copied because the array belongs to the plug-in and need not outlive this
    // call.
    self.notifications_.push_back({object, std::vector<AudioPropertyAddress>(addresses, addresses + count)});
    self.changed_.notify_all();
    return 0;
}

OSStatus AudioPlugInHost::copyFromStorage(PlugInHostRef host, cf::StringRef key, cf::TypeRef* outData) {
    // Bad arguments are refused before anything is written. After that the output is cleared
    // first, so an unknown key or a host that is already gone both report success with a null
    // value.
    if (outData == nullptr || key == nullptr) return AudioStatus::illegalOperation;
    *outData = nullptr;
    std::lock_guard hosts(hostsMutex());
    AudioPlugInHost* owner = reinterpret_cast<const HostBlock*>(host)->owner;
    if (owner == nullptr) return 0;
    AudioPlugInHost& self = *owner;
    std::lock_guard lock(self.mutex_);
    // A value that is found gets an extra reference for the plug-in, which then has to release it.
    const auto found = self.storage_.find(std::string(key->text()));
    *outData = found == self.storage_.end() ? nullptr : cf::retain(found->second);
    return 0;
}

OSStatus AudioPlugInHost::writeToStorage(PlugInHostRef host, cf::StringRef key, cf::TypeRef data) {
    if (key == nullptr) return AudioStatus::illegalOperation;
    std::lock_guard hosts(hostsMutex());
    AudioPlugInHost* owner = reinterpret_cast<const HostBlock*>(host)->owner;
    if (owner == nullptr) return 0;
    AudioPlugInHost& self = *owner;
    std::lock_guard lock(self.mutex_);
    auto& slot = self.storage_[std::string(key->text())];
    cf::release(slot);
    slot = cf::retain(data);
    return 0;
}

OSStatus AudioPlugInHost::getData(AudioObjectID object, AudioPropertyAddress address, std::uint32_t qualifierSize,
                                  const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize,
                                  void* outData) const {
    return table().getPropertyData(driver_, object, 0, &address, qualifierSize, qualifier, dataSize, outSize, outData);
}

OSStatus AudioPlugInHost::setData(AudioObjectID object, AudioPropertyAddress address, std::uint32_t qualifierSize,
                                  const void* qualifier, std::uint32_t dataSize, const void* data) const {
    return table().setPropertyData(driver_, object, 0, &address, qualifierSize, qualifier, dataSize, data);
}

std::optional<std::uint32_t> AudioPlugInHost::uint32(AudioObjectID object, std::uint32_t selector,
                                                     std::uint32_t scope) const {
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    // The status alone is not enough: a driver may succeed yet write another number of bytes, so
    // the size must match too. The other typed readers apply the same test.
    if (getData(object, {selector, scope, AudioElement::main}, 0, nullptr, sizeof value, &size, &value) != 0 ||
        size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> AudioPlugInHost::float64(AudioObjectID object, std::uint32_t selector) const {
    double value = 0;
    std::uint32_t size = 0;
    if (getData(object, {selector, AudioScope::global, AudioElement::main}, 0, nullptr, sizeof value, &size,
                &value) != 0 ||
        size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> AudioPlugInHost::text(AudioObjectID object, std::uint32_t selector) const {
    cf::TypeRef value = nullptr;
    std::uint32_t size = 0;
    if (getData(object, {selector, AudioScope::global, AudioElement::main}, 0, nullptr, sizeof value, &size,
                &value) != 0 ||
        size != sizeof value) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    // A value that is not a string leaves the result empty, and the reference received from the
    // driver is released either way.
    if (cf::StringRef string = cf::asString(value)) result = std::string(string->text());
    cf::release(value);
    return result;
}

std::optional<AudioStreamDescription> AudioPlugInHost::streamFormat(AudioObjectID stream) const {
    AudioStreamDescription format;
    std::uint32_t size = 0;
    if (getData(stream, {AudioProperty::virtualFormat, AudioScope::global, AudioElement::main}, 0, nullptr,
                sizeof format, &size, &format) != 0 ||
        size != sizeof format) {
        return std::nullopt;
    }
    return format;
}

std::optional<AudioObjectID> AudioPlugInHost::deviceForUID(const std::string& uid) const {
    cf::StringRef qualifier = cf::createString(uid);
    AudioObjectID device = AudioObject::unknown;
    std::uint32_t size = 0;
    // The qualifier is the string reference itself, so its address and the size of a pointer are
    // passed, not the characters. It has to stay alive until getData returns.
    const OSStatus status =
        getData(AudioObject::plugIn, {AudioProperty::translateUIDToDevice, AudioScope::global, AudioElement::main},
                sizeof qualifier, &qualifier, sizeof device, &size, &device);
    cf::release(qualifier);
    // An unknown UID can come back as a successful call with the unknown object, so both cases
    // count as not found.
    if (status != 0 || device == AudioObject::unknown) return std::nullopt;
    return device;
}

OSStatus AudioPlugInHost::startIO(AudioObjectID device) const { return table().startIO(driver_, device, 1); }
OSStatus AudioPlugInHost::stopIO(AudioObjectID device) const { return table().stopIO(driver_, device, 1); }

OSStatus AudioPlugInHost::readCycle(AudioObjectID device, AudioObjectID stream, std::uint32_t frames,
                                    float* buffer) const {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint64_t seed = 0;
    IOCycleInfo cycle;
    // The time values are not carried into the cycle; just the status matters. A failure here or
    // in beginIOOperation returns before an operation is open, so nothing has to be ended.
    if (const OSStatus status = table().getZeroTimeStamp(driver_, device, 1, &sampleTime, &hostTime, &seed)) {
        return status;
    }
    if (const OSStatus status = table().beginIOOperation(driver_, device, 1, IOOperation::readInput, frames, &cycle)) {
        return status;
    }
    const OSStatus status =
        table().doIOOperation(driver_, device, stream, 1, IOOperation::readInput, frames, &cycle, buffer, nullptr);
    // Once begun, the operation is ended even when the read failed, and the read's error takes
    // precedence over one from ending.
    const OSStatus ended = table().endIOOperation(driver_, device, 1, IOOperation::readInput, frames, &cycle);
    return status != 0 ? status : ended;
}

std::vector<float> AudioPlugInHost::record(AudioObjectID device, AudioObjectID stream, std::uint32_t frames,
                                           std::uint32_t cycleFrames) const {
    // Two floats per frame, left and right interleaved, which is why the offsets below are doubled
    // as well.
    std::vector<float> samples(std::size_t{frames} * 2);
    if (startIO(device) != 0) throw std::runtime_error("StartIO failed");
    for (std::uint32_t done = 0; done < frames;) {
        // The last cycle is shortened to fit. With 1200 frames and cycles of 512 the counts are
        // 512, 512 and 176, written at float offsets 0, 1024 and 2048. cycleFrames must be above
        // zero for done to advance.
        const std::uint32_t count = std::min(cycleFrames, frames - done);
        if (readCycle(device, stream, count, samples.data() + std::size_t{done} * 2) != 0) {
            stopIO(device);
            throw std::runtime_error("IO cycle failed");
        }
        done += count;
    }
    stopIO(device);
    return samples;
}

std::string AudioPlugInReport::json() const {
    // The ordered variant prints the keys in the order they are set here, and dump without an
    // indent puts everything on one line.
    nlohmann::ordered_json object;
    object["name"] = name;
    object["uid"] = uid;
    object["sampleRate"] = sampleRate;
    object["channels"] = channels;
    object["frames"] = frames;
    object["peak"] = peak;
    object["rms"] = rms;
    return object.dump();
}

AudioPlugInReport measurePlugIn(AudioPlugInHost& host, const std::string& uid, std::uint32_t frames,
                                std::vector<float>* samples) {
    if (host.initialize() != 0) throw std::runtime_error("Initialize failed");
    const auto device = host.deviceForUID(uid);
    if (!device) throw std::runtime_error("no device for " + uid);
    std::uint32_t stream = 0;
    std::uint32_t size = 0;
    // There is room for one stream ID, so a device that returns no ID at all is caught by the size
    // check.
    if (host.getData(*device, {AudioProperty::streams, AudioScope::input, AudioElement::main}, 0, nullptr,
                     sizeof stream, &size, &stream) != 0 ||
        size != sizeof stream) {
        throw std::runtime_error("device has no input stream");
    }
    const auto name = host.text(*device, AudioProperty::name);
    const auto deviceUID = host.text(*device, AudioProperty::deviceUID);
    const auto rate = host.float64(*device, AudioProperty::nominalSampleRate);
    const auto format = host.streamFormat(stream);
    if (!name || !deviceUID || !rate || !format) throw std::runtime_error("device properties unreadable");

    const std::vector<float> read = host.record(*device, stream, frames);
    double peak = 0;
    double energy = 0;
    // Both channels go into one figure. Samples of 0.6, -0.8, 0 and 0 give a peak of about 0.8 and
    // an energy of about 1.0, hence an RMS of sqrt(1.0 / 4), about 0.5. With no samples the RMS is
    // set to 0 to avoid dividing by zero.
    for (const float sample : read) {
        peak = std::max(peak, double{std::fabs(sample)});
        energy += double{sample} * sample;
    }
    AudioPlugInReport report{*name, *deviceUID, *rate, format->channelsPerFrame, frames, peak,
                             read.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(read.size()))};
    // Assigned last, so the caller's vector is untouched when an earlier step throws.
    if (samples != nullptr) *samples = read;
    return report;
}

}  // namespace kavri
