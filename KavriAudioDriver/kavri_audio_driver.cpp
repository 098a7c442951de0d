// The plug-in's entry: the factory, the driver table and its reference count, initialisation
// and the device operations that are not IO or properties.

#include "KavriAudioDriver/kavri_audio_driver_state.hpp"
#include "platform/audioserverplugin/host_clock.hpp"
#include "platform/audioserverplugin/system_paths.hpp"

#include <limits>

namespace kavri::audiodriver {

// Entries fill the interface's members by position, so their order is fixed by DriverInterface;
// swapping two of the same signature, such as StartIO and StopIO, would compile and misroute
// calls. The leading null fills the reserved slot that precedes QueryInterface in COM-style
// tables.
const DriverInterface gAudioServerPlugInDriverInterface{
    nullptr,
    KavriAudio_QueryInterface,
    KavriAudio_AddRef,
    KavriAudio_Release,
    KavriAudio_Initialize,
    KavriAudio_CreateDevice,
    KavriAudio_DestroyDevice,
    KavriAudio_AddDeviceClient,
    KavriAudio_RemoveDeviceClient,
    KavriAudio_PerformDeviceConfigurationChange,
    KavriAudio_AbortDeviceConfigurationChange,
    KavriAudio_HasProperty,
    KavriAudio_IsPropertySettable,
    KavriAudio_GetPropertyDataSize,
    KavriAudio_GetPropertyData,
    KavriAudio_SetPropertyData,
    KavriAudio_StartIO,
    KavriAudio_StopIO,
    KavriAudio_GetZeroTimeStamp,
    KavriAudio_WillDoIOOperation,
    KavriAudio_BeginIOOperation,
    KavriAudio_DoIOOperation,
    KavriAudio_EndIOOperation,
};
// The table is constant; only the server's view of it goes through this pointer.
DriverInterface* gAudioServerPlugInDriverInterfacePtr = const_cast<DriverInterface*>(&gAudioServerPlugInDriverInterface);

std::mutex gPlugIn_StateMutex;
std::mutex gDevice_IOMutex;

std::uint32_t gPlugIn_RefCount = 0;
bool gBox_Acquired = true;
cf::StringRef gBox_Name = nullptr;
std::uint64_t gDevice_IOIsRunning = 0;
bool gStream_Input_IsActive = true;
bool gStream_Output_IsActive = false;
float gVolume_Input_Master_Value = 0.0f;
float gVolume_Output_Master_Value = 0.0f;
bool gMute_Input_Master_Value = false;
bool gMute_Output_Master_Value = false;
std::uint32_t gDataSource_Input_Master_Value = 0;
std::uint32_t gDataSource_Output_Master_Value = 0;
std::uint32_t gDataDestination_PlayThru_Master_Value = 0;

std::atomic<PlugInHostRef> gPlugIn_Host{nullptr};
std::atomic<KavriAudioRing*> gKavriAudioRing{nullptr};
std::string gDevice_RingPath;

std::uint64_t gDevice_HostTicksPerFrameNumerator = 0;
// Starts at 1 so that a conversion made before the factor is computed divides by 1, not 0, and
// yields 0 ticks.
std::uint64_t gDevice_HostTicksPerFrameDenominator = 1;
std::uint64_t gDevice_NumberTimeStamps = 0;
std::uint64_t gDevice_AnchorHostTime = 0;

constinit cf::String gDeviceUID("KavriMicrophone-orbitlane");
constinit cf::String gBoxAcquiredKey("box acquired");

namespace {

constinit cf::String gBoxDefaultName("Kavri Microphone");

bool isInterface(cf::UUIDRef requested, const cf::UUIDBytes& bytes) {
    cf::UUIDRef known = cf::createUUID(bytes);
    const bool equal = cf::uuidEqual(requested, known);
    cf::release(known);
    return equal;
}

}  // namespace

// Does nothing before a host is stored. The host may query properties in response, and the getter
// for deviceIsRunning takes the non-recursive state mutex, so a caller holding it could deadlock.
// The address list lives just for the duration of the call.
void notifyHost(AudioObjectID object, std::initializer_list<AudioPropertyAddress> addresses) {
    PlugInHostRef host = gPlugIn_Host.load(std::memory_order_acquire);
    if (host == nullptr || host->propertiesChanged == nullptr) return;
    host->propertiesChanged(host, object, static_cast<std::uint32_t>(addresses.size()), addresses.begin());
}

// Stores ticks per frame as an unreduced fraction. With a time base of 125/3, the numerator is
// 3,000,000,000 and the denominator 125 * 48000 = 6,000,000, which is 500 ticks per frame; with
// 1/1 it is 20833.33..., a value that could not be kept as an integer.
void computeHostTicksPerFrame() {
    // ticks per second = denominator / numerator * 1e9; per frame that over 48000.
    const HostClock::TimeBase base = HostClock::timeBase();
    const std::uint64_t numerator = std::uint64_t{base.denominator} * 1'000'000'000u;
    // A zero numerator is read as 1, because ticksForPeriods divides by this product.
    const std::uint64_t denominator = std::uint64_t{base.numerator == 0 ? 1u : base.numerator} *
                                      static_cast<std::uint64_t>(kSampleRate);
    // Both halves change under one lock, so a time stamp never mixes an old numerator with a new
    // denominator.
    std::lock_guard io(gDevice_IOMutex);
    gDevice_HostTicksPerFrameNumerator = numerator;
    gDevice_HostTicksPerFrameDenominator = denominator;
}

// Hands out the same static driver for both accepted interface identifiers and adds a reference
// for each success. On failure neither the count nor outInterface changes.
HRESULT KavriAudio_QueryInterface(void* driver, cf::UUIDBytes interfaceID, void** outInterface) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    if (outInterface == nullptr) return AudioStatus::illegalOperation;
    cf::UUIDRef requested = cf::createUUID(interfaceID);
    if (requested == nullptr) return AudioStatus::illegalOperation;
    const bool known = isInterface(requested, DriverUUID::unknownInterface) ||
                       isInterface(requested, DriverUUID::driverInterface);
    cf::release(requested);
    if (!known) return AudioStatus::noInterface;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        // Stops at the maximum, since wrapping to 0 would make a used driver look unreferenced.
        if (gPlugIn_RefCount < std::numeric_limits<std::uint32_t>::max()) ++gPlugIn_RefCount;
    }
    *outInterface = driverReference();
    return AudioStatus::ok;
}

ULONG KavriAudio_AddRef(void* driver) {
    if (!isOurDriver(driver)) return 0;
    std::lock_guard lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount < std::numeric_limits<std::uint32_t>::max()) ++gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

// Reaching zero frees nothing, as the driver is static; a surplus release leaves the count at 0
// instead of wrapping to the maximum.
ULONG KavriAudio_Release(void* driver) {
    if (!isOurDriver(driver)) return 0;
    std::lock_guard lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount > 0) --gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

// Prepares what the other operations rely on: host first, then the restored box flag, name, ring
// and clock factor. Missing storage or a missing ring is not an error; the flag then keeps its
// earlier value and the IO path tries the ring again.
OSStatus KavriAudio_Initialize(DriverRef driver, PlugInHostRef host) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    gPlugIn_Host.store(host, std::memory_order_release);

    cf::TypeRef stored = nullptr;
    if (host != nullptr && host->copyFromStorage != nullptr) host->copyFromStorage(host, &gBoxAcquiredKey, &stored);
    if (stored != nullptr) {
        std::lock_guard lock(gPlugIn_StateMutex);
        // A number is accepted too, nonzero meaning acquired; a value of another type leaves the
        // flag alone.
        if (cf::BooleanRef flag = cf::asBoolean(stored)) {
            gBox_Acquired = flag->value;
        } else if (cf::NumberRef number = cf::asNumber(stored)) {
            gBox_Acquired = cf::numberInt32(number) != 0;
        }
    }
    cf::release(stored);

    {
        std::lock_guard lock(gPlugIn_StateMutex);
        // The old name is released after the new one is in place, so gBox_Name never refers to a
        // released string, even when Initialize runs again.
        cf::StringRef old = gBox_Name;
        gBox_Name = &gBoxDefaultName;
        cf::release(old);
    }

    gDevice_RingPath = SystemPaths::location(kRingPath);
    gKavriAudioRing.store(KavriAudioRingOpen(gDevice_RingPath.c_str(), false), std::memory_order_release);

    computeHostTicksPerFrame();
    return AudioStatus::ok;
}

OSStatus KavriAudio_CreateDevice(DriverRef driver, cf::TypeRef, const PlugInClientInfo*, AudioObjectID*) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    return AudioStatus::unsupportedOperation;
}

OSStatus KavriAudio_DestroyDevice(DriverRef driver, AudioObjectID) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    return AudioStatus::unsupportedOperation;
}

OSStatus KavriAudio_AddDeviceClient(DriverRef driver, AudioObjectID device, const PlugInClientInfo*) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    return AudioStatus::ok;
}

OSStatus KavriAudio_RemoveDeviceClient(DriverRef driver, AudioObjectID device, const PlugInClientInfo*) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    return AudioStatus::ok;
}

// Accepts just the sample-rate action, and an unknown action gets badObject like a wrong device.
// Holding the state mutex while computeHostTicksPerFrame takes the IO mutex follows the lock
// order.
OSStatus KavriAudio_PerformDeviceConfigurationChange(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                                     void*) {
    if (!isOurDriver(driver) || device != ObjectID::device || action != kConfigurationChangeSampleRate) {
        return AudioStatus::badObject;
    }
    std::lock_guard lock(gPlugIn_StateMutex);
    computeHostTicksPerFrame();
    return AudioStatus::ok;
}

OSStatus KavriAudio_AbortDeviceConfigurationChange(DriverRef driver, AudioObjectID device, std::uint64_t, void*) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    return AudioStatus::ok;
}

}  // namespace kavri::audiodriver

// The plug-in host looks this factory up by name, hence C linkage and default visibility. It
// answers the plug-in type alone and returns null for others; the driver is static, so the
// allocator is unused and a repeated call returns the same reference.
extern "C" __attribute__((visibility("default"))) void* KavriAudio_Create(const void* /*allocator*/,
                                                                          kavri::cf::UUIDRef requestedType) {
    using namespace kavri;
    cf::UUIDRef plugInType = cf::createUUID(DriverUUID::plugInType);
    const bool match = cf::uuidEqual(requestedType, plugInType);
    cf::release(plugInType);
    return match ? static_cast<void*>(audiodriver::driverReference()) : nullptr;
}
