// Properties of the device.

#include "KavriAudioDriver/kavri_audio_driver_state.hpp"

namespace kavri::audiodriver {
namespace {

constinit cf::String gDeviceName("Kavri Microphone");
constinit cf::String gDeviceManufacturer("Kavri");
// Identifies the model, where gDeviceUID identifies the single device.
constinit cf::String gDeviceModelUID("KavriMicrophoneModel");
// Indexed directly by element number: 0 is the master, 1 left and 2 right, so the order matters
// and kLastElement has to follow the array's length.
constinit cf::String gElementNames[3] = {cf::String("MasterElementName"), cf::String("LeftElementName"),
                                         cf::String("RightElementName")};
constinit cf::String gUnknownElementName("unknown");
constinit cf::String gBundleIdentifier(kBundleIdentifier);

constexpr std::uint32_t kLastElement = 2;

bool isInputOrOutput(std::uint32_t scope) { return scope == AudioScope::input || scope == AudioScope::output; }

// Owned objects and streams: the input side in the global and input scopes, nothing elsewhere.
bool listsInputSide(std::uint32_t scope) { return scope == AudioScope::global || scope == AudioScope::input; }

}  // namespace

// Scope matters only for the last group and element only for elementName; the other listed
// selectors are present at any address. So latency exists in the input scope but is absent in the
// global one, and elementName exists for elements 0 to 2 but not for 3.
bool KavriAudio_HasDeviceProperty(const AudioPropertyAddress& address) {
    switch (address.selector) {
        case AudioProperty::baseClass:
        case AudioProperty::objectClass:
        case AudioProperty::owner:
        case AudioProperty::name:
        case AudioProperty::manufacturer:
        case AudioProperty::ownedObjects:
        case AudioProperty::deviceUID:
        case AudioProperty::modelUID:
        case AudioProperty::transportType:
        case AudioProperty::relatedDevices:
        case AudioProperty::clockDomain:
        case AudioProperty::deviceIsAlive:
        case AudioProperty::deviceIsRunning:
        case AudioProperty::streams:
        case AudioProperty::controlList:
        case AudioProperty::nominalSampleRate:
        case AudioProperty::availableNominalSampleRates:
        case AudioProperty::icon:
        case AudioProperty::isHidden:
        case AudioProperty::zeroTimeStampPeriod: return true;
        case AudioProperty::elementName: return address.element <= kLastElement;
        case AudioProperty::canBeDefaultDevice:
        case AudioProperty::canBeDefaultSystemDevice:
        case AudioProperty::latency:
        case AudioProperty::safetyOffset:
        case AudioProperty::preferredChannelsForStereo:
        case AudioProperty::preferredChannelLayout: return isInputOrOutput(address.scope);
    }
    return false;
}

// Settable and size ignore scope and element; a selector the device has anywhere counts.
static bool deviceKnows(std::uint32_t selector) {
    // The input scope and main element satisfy each condition in the property test, so only the
    // selector decides. With the global scope, latency and its neighbours would be reported as
    // unknown.
    return KavriAudio_HasDeviceProperty({selector, AudioScope::input, AudioElement::main});
}

// The nominal sample rate is the one settable selector, even though the setter accepts just the
// current value. An unknown selector leaves outSettable untouched.
OSStatus KavriAudio_IsDevicePropertySettable(const AudioPropertyAddress& address, PlugInBoolean* outSettable) {
    if (!deviceKnows(address.selector)) return AudioStatus::unknownProperty;
    *outSettable = address.selector == AudioProperty::nominalSampleRate;
    return AudioStatus::ok;
}

// Sizes must match what the data getter writes for the same address, since a host allocates its
// buffer from this answer. For ownedObjects and streams that means the same scope test in both
// places.
OSStatus KavriAudio_GetDevicePropertyDataSize(const AudioPropertyAddress& address, std::uint32_t* outSize) {
    switch (address.selector) {
        case AudioProperty::name:
        case AudioProperty::manufacturer:
        case AudioProperty::elementName:
        case AudioProperty::deviceUID:
        case AudioProperty::modelUID:
        case AudioProperty::nominalSampleRate:
        case AudioProperty::icon:
        // String and URL references are pointers, the rate is a double, and the stereo pair is two
        // 32-bit numbers, so each takes 8 bytes.
        case AudioProperty::preferredChannelsForStereo: *outSize = 8; return AudioStatus::ok;
        // Four object numbers of 4 bytes: the stream and its three controls. Adding an owned
        // object means changing this and the list in the getter together.
        case AudioProperty::ownedObjects: *outSize = listsInputSide(address.scope) ? 16 : 0; return AudioStatus::ok;
        case AudioProperty::streams: *outSize = listsInputSide(address.scope) ? 4 : 0; return AudioStatus::ok;
        case AudioProperty::controlList: *outSize = 12; return AudioStatus::ok;
        case AudioProperty::availableNominalSampleRates: *outSize = sizeof(AudioValueRange); return AudioStatus::ok;
        case AudioProperty::preferredChannelLayout: *outSize = sizeof(AudioStereoChannelLayout); return AudioStatus::ok;
        default:
            // The remaining known selectors answer with one 32-bit value; relatedDevices fits as
            // well because its list holds just this device.
            if (!deviceKnows(address.selector)) return AudioStatus::unknownProperty;
            *outSize = 4;
            return AudioStatus::ok;
    }
}

// Dispatches on the selector alone, apart from the scope test for owned objects and streams and
// the element test for names. Presence is not checked, so latency in the global scope still
// answers 0. The answer helpers do the buffer check, and a selector without a case falls through
// to unknownProperty.
OSStatus KavriAudio_GetDevicePropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize,
                                          std::uint32_t* outSize, void* outData) {
    switch (address.selector) {
        case AudioProperty::baseClass: return answerUInt32(AudioClass::object, dataSize, outSize, outData);
        case AudioProperty::objectClass: return answerUInt32(AudioClass::device, dataSize, outSize, outData);
        case AudioProperty::owner: return answerUInt32(ObjectID::plugIn, dataSize, outSize, outData);
        case AudioProperty::name: return answerObject(&gDeviceName, dataSize, outSize, outData);
        case AudioProperty::manufacturer: return answerObject(&gDeviceManufacturer, dataSize, outSize, outData);
        case AudioProperty::ownedObjects:
            if (!listsInputSide(address.scope)) return answerList({}, dataSize, outSize, outData);
            return answerList({ObjectID::inputStream, ObjectID::inputVolume, ObjectID::inputMute,
                               ObjectID::inputDataSource},
                              dataSize, outSize, outData);
        case AudioProperty::elementName:
            // The bound is tested before indexing; element 3 would read past the array, so it gets
            // the placeholder name.
            return answerObject(address.element <= kLastElement ? &gElementNames[address.element] : &gUnknownElementName,
                                dataSize, outSize, outData);
        case AudioProperty::deviceUID: return answerObject(&gDeviceUID, dataSize, outSize, outData);
        case AudioProperty::modelUID: return answerObject(&gDeviceModelUID, dataSize, outSize, outData);
        case AudioProperty::transportType:
            return answerUInt32(AudioTransport::virtualDevice, dataSize, outSize, outData);
        case AudioProperty::relatedDevices: return answerList({ObjectID::device}, dataSize, outSize, outData);
        case AudioProperty::clockDomain:
        case AudioProperty::latency:
        case AudioProperty::safetyOffset:
        case AudioProperty::isHidden: return answerUInt32(0, dataSize, outSize, outData);
        case AudioProperty::deviceIsAlive:
        case AudioProperty::canBeDefaultDevice:
        case AudioProperty::canBeDefaultSystemDevice: return answerUInt32(1, dataSize, outSize, outData);
        case AudioProperty::deviceIsRunning: {
            bool running;
            {
                // The lock covers just the copy of the count, so the buffer is written after it is
                // released. The count can exceed 1: with two clients running the answer is still
                // 1.
                std::lock_guard lock(gPlugIn_StateMutex);
                running = gDevice_IOIsRunning > 0;
            }
            return answerUInt32(running ? 1 : 0, dataSize, outSize, outData);
        }
        case AudioProperty::streams:
            if (!listsInputSide(address.scope)) return answerList({}, dataSize, outSize, outData);
            return answerList({ObjectID::inputStream}, dataSize, outSize, outData);
        case AudioProperty::controlList:
            return answerList({ObjectID::inputVolume, ObjectID::inputMute, ObjectID::inputDataSource}, dataSize,
                              outSize, outData);
        case AudioProperty::nominalSampleRate: return answerFloat64(kSampleRate, dataSize, outSize, outData);
        case AudioProperty::availableNominalSampleRates: {
            const AudioValueRange range{kSampleRate, kSampleRate};
            // A short buffer counts as room for zero ranges, which succeeds with size 0, as
            // answerList does; answerBytes would return badPropertySize instead.
            if (dataSize < sizeof range) {
                *outSize = 0;
                return AudioStatus::ok;
            }
            return answerBytes(&range, sizeof range, dataSize, outSize, outData);
        }
        case AudioProperty::icon: {
            // Tested before the copy because the copied URL is owned: if answerObject refused the
            // buffer afterwards, nobody would release it. On success, ownership passes to the
            // caller with the pointer.
            if (dataSize < sizeof(cf::TypeRef)) return AudioStatus::badPropertySize;
            cf::URLRef url = cf::copyResourceURL(cf::bundleWithIdentifier(&gBundleIdentifier), "DeviceIcon", "icns");
            if (url == nullptr) return AudioStatus::unspecified;
            return answerObject(url, dataSize, outSize, outData);
        }
        case AudioProperty::preferredChannelsForStereo: {
            const std::uint32_t channels[2] = {1, 2};
            return answerBytes(channels, sizeof channels, dataSize, outSize, outData);
        }
        case AudioProperty::preferredChannelLayout: {
            AudioStereoChannelLayout layout;
            layout.tag = AudioStereoChannelLayout::useChannelDescriptions;
            layout.descriptionCount = 2;
            layout.descriptions[0].label = AudioChannelLabel::left;
            layout.descriptions[1].label = AudioChannelLabel::right;
            return answerBytes(&layout, sizeof layout, dataSize, outSize, outData);
        }
        case AudioProperty::zeroTimeStampPeriod: return answerUInt32(kZeroTimeStampPeriod, dataSize, outSize, outData);
    }
    return AudioStatus::unknownProperty;
}

// No lock is taken, since a successful set changes nothing: 48000 is confirmed and another rate is
// refused, for example 44100 gives illegalOperation.
OSStatus KavriAudio_SetDevicePropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize,
                                          const void* data) {
    if (address.selector != AudioProperty::nominalSampleRate) return AudioStatus::unknownProperty;
    double rate = 0;
    // A nonzero status leaves early: a size other than 8 bytes gives badPropertySize, a null
    // pointer illegalOperation.
    if (const OSStatus status = readValue(dataSize, data, rate)) return status;
    // Exact comparison works because 48000 is represented exactly in a double; a NaN compares
    // unequal and is refused.
    return rate == kSampleRate ? AudioStatus::ok : AudioStatus::illegalOperation;
}

}  // namespace kavri::audiodriver
