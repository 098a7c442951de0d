#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/audioserverplugin/audio_object.hpp"
#include "platform/audioserverplugin/core_foundation.hpp"

namespace kavri {

// The driver model through which the audio server runs a plug-in: the factory's type, the
// driver table the plug-in hands out, and the host interface the server passes to it.

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PlugInBoolean = std::uint8_t;

struct DriverUUID {
    // The plug-in type a factory is asked for: 443ABAB8-E7B3-491A-B985-BEB9187030DB.
    static constexpr cf::UUIDBytes plugInType{{0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9,
                                              0x18, 0x70, 0x30, 0xDB}};
    // The driver interface: EEA5773D-CC43-49F1-8E00-8F96E7D23B17.
    static constexpr cf::UUIDBytes driverInterface{{0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F,
                                                   0x96, 0xE7, 0xD2, 0x3B, 0x17}};
    // The component model's base interface: 00000000-0000-0000-C000-000000000046.
    static constexpr cf::UUIDBytes unknownInterface{{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};

struct IOOperation {
    static constexpr std::uint32_t readInput = fourCC("read");
    static constexpr std::uint32_t thread = fourCC("Kthr");
    static constexpr std::uint32_t cycle = fourCC("Kcyc");
    static constexpr std::uint32_t convertInput = fourCC("Kcin");
    static constexpr std::uint32_t processInput = fourCC("Kpin");
    static constexpr std::uint32_t processOutput = fourCC("Kpou");
    static constexpr std::uint32_t mixOutput = fourCC("Kmix");
    static constexpr std::uint32_t processMix = fourCC("Kpmx");
    static constexpr std::uint32_t convertMix = fourCC("Kcmx");
    static constexpr std::uint32_t writeMix = fourCC("Kwmx");
};

struct CustomPropertyDataType {
    static constexpr std::uint32_t string = fourCC("Kcfs");
    static constexpr std::uint32_t propertyList = fourCC("Kcfp");
};

struct CustomPropertyInfo {
    std::uint32_t selector = 0;
    std::uint32_t propertyDataType = 0;
    std::uint32_t qualifierDataType = 0;
};
static_assert(sizeof(CustomPropertyInfo) == 12);

// What the server tells a plug-in about a client; the plug-in keeps none of it.
struct PlugInClientInfo {
    std::uint32_t clientID = 0;
    pid_t processID = 0;
    PlugInBoolean isNativeEndian = 1;
    cf::StringRef bundleID = nullptr;
};

// One IO cycle's timing, as the server passes it; the plug-in reads none of it.
struct IOCycleInfo {
    std::uint64_t cycleCounter = 0;
    double nominalIOBufferDuration = 0;
    double inputTime = 0;
    double outputTime = 0;
};

struct PlugInHostInterface;
using PlugInHostRef = const PlugInHostInterface*;

// The three operations of the server that a plug-in calls.
struct PlugInHostInterface {
    OSStatus (*propertiesChanged)(PlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                  const AudioPropertyAddress* addresses);
    // The stored value under `key`, retained for the caller, or none.
    OSStatus (*copyFromStorage)(PlugInHostRef host, cf::StringRef key, cf::TypeRef* outData);
    OSStatus (*writeToStorage)(PlugInHostRef host, cf::StringRef key, cf::TypeRef data);
};

struct DriverInterface;
// What the factory answers and every operation receives: a pointer to the table pointer.
using DriverRef = DriverInterface**;

// The driver table, slot for slot in its published order.
struct DriverInterface {
    void* reserved;
    HRESULT (*queryInterface)(void* driver, cf::UUIDBytes interfaceID, void** outInterface);
    ULONG (*addRef)(void* driver);
    ULONG (*release)(void* driver);
    OSStatus (*initialize)(DriverRef driver, PlugInHostRef host);
    OSStatus (*createDevice)(DriverRef driver, cf::TypeRef description, const PlugInClientInfo* client,
                             AudioObjectID* outDevice);
    OSStatus (*destroyDevice)(DriverRef driver, AudioObjectID device);
    OSStatus (*addDeviceClient)(DriverRef driver, AudioObjectID device, const PlugInClientInfo* client);
    OSStatus (*removeDeviceClient)(DriverRef driver, AudioObjectID device, const PlugInClientInfo* client);
    OSStatus (*performDeviceConfigurationChange)(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                                 void* changeInfo);
    OSStatus (*abortDeviceConfigurationChange)(DriverRef driver, AudioObjectID device, std::uint64_t action,
                                               void* changeInfo);
    PlugInBoolean (*hasProperty)(DriverRef driver, AudioObjectID object, pid_t client,
                                 const AudioPropertyAddress* address);
    OSStatus (*isPropertySettable)(DriverRef driver, AudioObjectID object, pid_t client,
                                   const AudioPropertyAddress* address, PlugInBoolean* outSettable);
    OSStatus (*getPropertyDataSize)(DriverRef driver, AudioObjectID object, pid_t client,
                                    const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t* outSize);
    OSStatus (*getPropertyData)(DriverRef driver, AudioObjectID object, pid_t client,
                                const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize,
                                void* outData);
    OSStatus (*setPropertyData)(DriverRef driver, AudioObjectID object, pid_t client,
                                const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                const void* qualifier, std::uint32_t dataSize, const void* data);
    OSStatus (*startIO)(DriverRef driver, AudioObjectID device, std::uint32_t client);
    OSStatus (*stopIO)(DriverRef driver, AudioObjectID device, std::uint32_t client);
    OSStatus (*getZeroTimeStamp)(DriverRef driver, AudioObjectID device, std::uint32_t client, double* outSampleTime,
                                 std::uint64_t* outHostTime, std::uint64_t* outSeed);
    OSStatus (*willDoIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                  std::uint32_t operation, PlugInBoolean* outWillDo, PlugInBoolean* outInPlace);
    OSStatus (*beginIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                                 std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo* cycle);
    OSStatus (*doIOOperation)(DriverRef driver, AudioObjectID device, AudioObjectID stream, std::uint32_t client,
                              std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo* cycle,
                              void* mainBuffer, void* secondaryBuffer);
    OSStatus (*endIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client,
                               std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo* cycle);
};
static_assert(sizeof(DriverInterface) == 23 * sizeof(void*));

// The factory every plug-in module exports: the driver for the plug-in type, else null.
using PlugInFactory = void* (*)(const void* allocator, cf::UUIDRef requestedType);

}  // namespace kavri
