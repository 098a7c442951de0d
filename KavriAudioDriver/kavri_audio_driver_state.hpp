/*
 * Holds together an audio server plug-in that presents one virtual microphone fed from a ring
 * file. The host calls through a single static function table, and the operations compare the
 * driver argument with driverReference before acting. Initialize has to run before IO, because it
 * stores the host, opens the ring and sets the clock factor. Settings and the run count live under
 * the state mutex and the clock under the IO mutex, while the host and ring pointers are atomics.
 * Property getters send their values out through the answer helpers, and setters take theirs in
 * through readValue.
 */
#pragma once

// The plug-in's file-scope state and constants, shared by its source files only.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/audioserverplugin/driver_interface.hpp"
#include "ring/kavri_audio_ring.hpp"

namespace kavri::audiodriver {

// Numbers the host uses to address objects, so they must stay unique. 1 is the number Core Audio
// reserves for the plug-in itself. The output-side numbers are defined, though the device lists
// only the input stream and its three controls.
struct ObjectID {
    static constexpr AudioObjectID plugIn = 1;
    static constexpr AudioObjectID box = 2;
    static constexpr AudioObjectID device = 3;
    static constexpr AudioObjectID inputStream = 4;
    static constexpr AudioObjectID inputVolume = 5;
    static constexpr AudioObjectID inputMute = 6;
    static constexpr AudioObjectID inputDataSource = 7;
    static constexpr AudioObjectID outputStream = 8;
    static constexpr AudioObjectID outputVolume = 9;
    static constexpr AudioObjectID outputMute = 10;
    static constexpr AudioObjectID outputDataSource = 11;
    static constexpr AudioObjectID playThruDataDestination = 12;
    static constexpr AudioObjectID last = 12;
};

inline constexpr double kSampleRate = 48000.0;
inline constexpr std::uint32_t kChannels = 2;
// 2 channels * 4 bytes = 8 bytes per frame, left and right samples interleaved.
inline constexpr std::uint32_t kBytesPerFrame = kChannels * sizeof(float);
// Frames between two zero time stamps: 16384 / 48000 is about 0.341 seconds.
inline constexpr std::uint32_t kZeroTimeStampPeriod = 16384;
// An action code for configuration changes that equals the rate in number;
// PerformDeviceConfigurationChange compares it and does not calculate with it.
inline constexpr std::uint64_t kConfigurationChangeSampleRate = 48000;
inline constexpr std::uint32_t kLastSelectorItem = 3;
inline constexpr const char* kRingPath = "/Library/Application Support/Kavri/Microphone.ring";
// Must equal the identifier of the installed bundle, or the lookup for the device icon finds no
// bundle.
inline constexpr const char* kBundleIdentifier = "dev.orbitlane.kavri.audio-driver";

// The one stream format of both streams.
inline constexpr AudioStreamDescription kStreamFormat{
    kSampleRate, AudioStreamDescription::Format::linearPCM,
    AudioStreamDescription::Flags::isFloat | AudioStreamDescription::Flags::isPacked, kBytesPerFrame, 1,
    kBytesPerFrame, kChannels, 32};

// The device's UID, published by the device and translated by the plug-in.
extern cf::String gDeviceUID;
// The host's storage key of the box's acquired flag.
extern cf::String gBoxAcquiredKey;

// The table, its address, and the address of that: the driver reference.
extern const DriverInterface gAudioServerPlugInDriverInterface;
// The driver reference points at this variable, which points at the table, the double indirection
// COM-style interfaces expect. The variable's own address identifies the driver.
extern DriverInterface* gAudioServerPlugInDriverInterfacePtr;
inline DriverRef driverReference() { return &gAudioServerPlugInDriverInterfacePtr; }
// Compares addresses without reading through the argument, so a null or foreign pointer is simply
// refused.
inline bool isOurDriver(const void* driver) { return driver == static_cast<const void*>(driverReference()); }

// Lock order, where both are needed: the state mutex first, then the IO mutex, which is only
// ever held for a few loads and stores.
extern std::mutex gPlugIn_StateMutex;
extern std::mutex gDevice_IOMutex;

// Under gPlugIn_StateMutex
extern std::uint32_t gPlugIn_RefCount;
extern bool gBox_Acquired;
// Null until Initialize sets the default name. Replacing it means releasing the old reference,
// under the mutex for the swap.
extern cf::StringRef gBox_Name;
// A count despite its name: starts not yet matched by stops. Going from 0 to 1 restarts the clock;
// 1 to 2 leaves it running.
extern std::uint64_t gDevice_IOIsRunning;
extern bool gStream_Input_IsActive;
extern bool gStream_Output_IsActive;
extern float gVolume_Input_Master_Value;
extern float gVolume_Output_Master_Value;
extern bool gMute_Input_Master_Value;
extern bool gMute_Output_Master_Value;
extern std::uint32_t gDataSource_Input_Master_Value;
extern std::uint32_t gDataSource_Output_Master_Value;
extern std::uint32_t gDataDestination_PlayThru_Master_Value;

// Set by Initialize, read from any thread.
extern std::atomic<PlugInHostRef> gPlugIn_Host;
// Initialize and the IO thread.
extern std::atomic<KavriAudioRing*> gKavriAudioRing;
// Where the ring file lies on this machine; fixed by Initialize, so IO never builds a path.
extern std::string gDevice_RingPath;

// Under gDevice_IOMutex. Host ticks per frame kept as an exact fraction, so the clock holds
// its exact value however large the tick counts grow.
extern std::uint64_t gDevice_HostTicksPerFrameNumerator;
extern std::uint64_t gDevice_HostTicksPerFrameDenominator;
// Whole periods counted since the anchor, reset to 0 by the first start. At 3 the reported sample
// time is 3 * 16384 = 49152.
extern std::uint64_t gDevice_NumberTimeStamps;
// Host time of sample 0 for the current run; each later time stamp is computed from it, not from
// the stamp before.
extern std::uint64_t gDevice_AnchorHostTime;

inline AudioPropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, AudioScope::global, AudioElement::main};
}

// PropertiesChanged on the server, when there is one. Never called with a lock held.
void notifyHost(AudioObjectID object, std::initializer_list<AudioPropertyAddress> addresses);

// Sets the clock factor from the host time base; takes gDevice_IOMutex.
void computeHostTicksPerFrame();

// Answers for GetPropertyData; each checks the buffer first and sets the size on success.
inline OSStatus answerBytes(const void* value, std::uint32_t size, std::uint32_t dataSize, std::uint32_t* outSize,
                            void* outData) {
    // A short buffer is refused whole, with outData and outSize untouched; a larger one is
    // accepted and outSize tells how much was filled.
    if (dataSize < size) return AudioStatus::badPropertySize;
    std::memcpy(outData, value, size);
    *outSize = size;
    return AudioStatus::ok;
}
inline OSStatus answerUInt32(std::uint32_t value, std::uint32_t dataSize, std::uint32_t* outSize, void* outData) {
    return answerBytes(&value, sizeof value, dataSize, outSize, outData);
}
inline OSStatus answerFloat64(double value, std::uint32_t dataSize, std::uint32_t* outSize, void* outData) {
    return answerBytes(&value, sizeof value, dataSize, outSize, outData);
}
// A reference handed to the caller; texts and URLs are pointer-sized.
inline OSStatus answerObject(cf::TypeRef object, std::uint32_t dataSize, std::uint32_t* outSize, void* outData) {
    // The device's size getter answers a literal 8 for these properties, which holds only while
    // references are 8 bytes.
    static_assert(sizeof(cf::TypeRef) == 8);
    // Copies the pointer without retaining the object, so the caller must pass a reference it can
    // give away.
    return answerBytes(&object, sizeof object, dataSize, outSize, outData);
}
// As many entries as fit, in order, possibly none.
inline OSStatus answerList(std::initializer_list<std::uint32_t> items, std::uint32_t dataSize, std::uint32_t* outSize,
                           void* outData) {
    std::uint32_t given = 0;
    for (const std::uint32_t item : items) {
        // Tests whether the next entry still fits. With four items and 10 bytes, 4 and 8 pass and
        // 12 does not, so two entries are written and outSize becomes 8. An empty list or a buffer
        // under 4 bytes succeeds with size 0.
        if ((given + 1) * sizeof(std::uint32_t) > dataSize) break;
        std::memcpy(static_cast<std::uint8_t*>(outData) + given * sizeof(std::uint32_t), &item, sizeof item);
        ++given;
    }
    *outSize = given * static_cast<std::uint32_t>(sizeof(std::uint32_t));
    return AudioStatus::ok;
}

// The value of a set: exactly its size, and present.
template <typename T>
OSStatus readValue(std::uint32_t dataSize, const void* data, T& value) {
    // Stricter than the answers: a larger buffer is refused as well, and a 4-byte float sent for
    // an 8-byte double is not misread. On failure value keeps its old content. The byte copy
    // requires T to be trivially copyable.
    if (dataSize != sizeof(T)) return AudioStatus::badPropertySize;
    if (data == nullptr) return AudioStatus::illegalOperation;
    std::memcpy(&value, data, sizeof(T));
    return AudioStatus::ok;
}

}  // namespace kavri::audiodriver

// The operations, one per driver table slot, and the per-object property handlers.
namespace kavri::audiodriver {

HRESULT KavriAudio_QueryInterface(void* driver, cf::UUIDBytes interfaceID, void** outInterface);
ULONG KavriAudio_AddRef(void* driver);
ULONG KavriAudio_Release(void* driver);
// Without the clock factor set here, each period lasts 0 ticks and the time stamps do not advance
// in host time.
OSStatus KavriAudio_Initialize(DriverRef driver, PlugInHostRef host);
OSStatus KavriAudio_CreateDevice(DriverRef driver, cf::TypeRef description, const PlugInClientInfo* client,
                                 AudioObjectID* outDevice);
OSStatus KavriAudio_DestroyDevice(DriverRef driver, AudioObjectID device);
OSStatus KavriAudio_AddDeviceClient(DriverRef driver, AudioObjectID device, const PlugInClientInfo* client);
OSStatus KavriAudio_RemoveDeviceClient(DriverRef driver, AudioObjectID device, const PlugInClientInfo* client);
OSStatus KavriAudio_PerformDeviceConfigurationChange(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                                     void* changeInfo);
OSStatus KavriAudio_AbortDeviceConfigurationChange(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                                   void* changeInfo);
PlugInBoolean KavriAudio_HasProperty(DriverRef driver, AudioObjectID object, pid_t client,
                                     const AudioPropertyAddress* address);
OSStatus KavriAudio_IsPropertySettable(DriverRef driver, AudioObjectID object, pid_t client,
                                       const AudioPropertyAddress* address, PlugInBoolean* outSettable);
OSStatus KavriAudio_GetPropertyDataSize(DriverRef driver, AudioObjectID object, pid_t client,
                                        const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                        const void* qualifier, std::uint32_t* outSize);
OSStatus KavriAudio_GetPropertyData(DriverRef driver, AudioObjectID object, pid_t client,
                                    const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize,
                                    void* outData);
OSStatus KavriAudio_SetPropertyData(DriverRef driver, AudioObjectID object, pid_t client,
                                    const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t dataSize, const void* data);
// Starts nest, so each successful one needs its own StopIO before the device counts as stopped.
OSStatus KavriAudio_StartIO(DriverRef driver, AudioObjectID device, std::uint32_t client);
OSStatus KavriAudio_StopIO(DriverRef driver, AudioObjectID device, std::uint32_t client);
OSStatus KavriAudio_GetZeroTimeStamp(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                     double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed);
OSStatus KavriAudio_WillDoIOOperation(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                      std::uint32_t operation, PlugInBoolean* outWillDo, PlugInBoolean* outInPlace);
OSStatus KavriAudio_BeginIOOperation(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                     std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo* cycle);
// For an input read, mainBuffer must have room for frameCount frames of kBytesPerFrame; 512 frames
// need 4096 bytes.
OSStatus KavriAudio_DoIOOperation(DriverRef driver, AudioObjectID device, AudioObjectID stream, std::uint32_t client,
                                  std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo* cycle,
                                  void* mainBuffer, void* secondaryBuffer);
OSStatus KavriAudio_EndIOOperation(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                   std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo* cycle);

bool KavriAudio_HasPlugInProperty(const AudioPropertyAddress& address);
bool KavriAudio_HasBoxProperty(const AudioPropertyAddress& address);
// The device's handlers take the address alone; matching the driver reference and object number is
// left to their caller.
bool KavriAudio_HasDeviceProperty(const AudioPropertyAddress& address);

OSStatus KavriAudio_IsPlugInPropertySettable(const AudioPropertyAddress& address, PlugInBoolean* outSettable);
OSStatus KavriAudio_IsBoxPropertySettable(const AudioPropertyAddress& address, PlugInBoolean* outSettable);
OSStatus KavriAudio_IsDevicePropertySettable(const AudioPropertyAddress& address, PlugInBoolean* outSettable);

// The plug-in's handlers also take the qualifier, which carries the UID when a UID is translated
// to an object.
OSStatus KavriAudio_GetPlugInPropertyDataSize(const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                                              const void* qualifier, std::uint32_t* outSize);
OSStatus KavriAudio_GetBoxPropertyDataSize(const AudioPropertyAddress& address, std::uint32_t* outSize);
OSStatus KavriAudio_GetDevicePropertyDataSize(const AudioPropertyAddress& address, std::uint32_t* outSize);

OSStatus KavriAudio_GetPlugInPropertyData(const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                                          const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize,
                                          void* outData);
OSStatus KavriAudio_GetBoxPropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize,
                                       std::uint32_t* outSize, void* outData);
// A short buffer gives badPropertySize for single values but a shortened list for object lists, so
// a caller wanting the full list asks for the size first.
OSStatus KavriAudio_GetDevicePropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize,
                                          std::uint32_t* outSize, void* outData);

OSStatus KavriAudio_SetPlugInPropertyData(const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                                          const void* qualifier, std::uint32_t dataSize, const void* data);
OSStatus KavriAudio_SetBoxPropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize, const void* data);
OSStatus KavriAudio_SetDevicePropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize,
                                          const void* data);

}  // namespace kavri::audiodriver
