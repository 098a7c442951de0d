// The five property operations: they check their arguments, send the plug-in, the box and the
// device to their handlers, and answer the streams and controls themselves.

#include "KavriAudioDriver/kavri_audio_driver_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kavri::audiodriver {
namespace {

// Routes the host's property calls to the right object and implements the streams and controls.
// After checking the driver and pointers, an entry point uses kindOf to turn the object id into a
// Kind; plug-in, box and device go on to their own handlers. For streams and controls, has or
// isSettable must accept the selector before streamData, controlData, setStream or setControl
// runs, as those four rely on that check. Volume, mute, selector and stream-active values are
// shared globals, read and written here under gPlugIn_StateMutex. A setter stores a change under
// the lock, then notifies the host after releasing it.
enum class Kind { plugIn, box, device, stream, volume, mute, selector, none };

// Several ids share one Kind, so the handlers still receive the object id to tell input from
// output.
Kind kindOf(AudioObjectID object) {
    switch (object) {
        case ObjectID::plugIn: return Kind::plugIn;
        case ObjectID::box: return Kind::box;
        case ObjectID::device: return Kind::device;
        case ObjectID::inputStream:
        case ObjectID::outputStream: return Kind::stream;
        case ObjectID::inputVolume:
        case ObjectID::outputVolume: return Kind::volume;
        case ObjectID::inputMute:
        case ObjectID::outputMute: return Kind::mute;
        case ObjectID::inputDataSource:
        case ObjectID::outputDataSource:
        case ObjectID::playThruDataDestination: return Kind::selector;
    }
    // An id that is not one of the driver's objects ends up here, which the entry points turn into
    // badObject, or into false for HasProperty.
    return Kind::none;
}

constinit cf::String gInputStreamName("Kavri Microphone");
constinit cf::String gOutputStreamName("Kavri Microphone Output");

// The two limits span 102 dB. They are the reported decibelRange and also the ends of both
// conversions, so changing one moves the whole volume curve.
constexpr float kMinimumDecibels = -96.0f;
constexpr float kMaximumDecibels = 6.0f;

float scalarToDecibels(float scalar) {
    scalar = std::clamp(scalar, 0.0f, 1.0f);
    return std::fma(scalar * scalar, kMaximumDecibels - kMinimumDecibels, kMinimumDecibels);
}

// The inverse of scalarToDecibels. For -70.5 the distance from the minimum is 25.5, 25.5 / 102 is
// 0.25, and the root is 0.5.
float decibelsToScalar(float decibels) {
    // Besides limiting the result to 0 to 1, this keeps the argument of the square root from
    // becoming negative for levels below -96.
    decibels = std::clamp(decibels, kMinimumDecibels, kMaximumDecibels);
    return std::sqrt((decibels - kMinimumDecibels) / (kMaximumDecibels - kMinimumDecibels));
}

// The gate for stream selectors: streamData needs a case for each one, and streamOrControlSize
// reports 4 bytes unless it has a case of its own.
bool streamHas(std::uint32_t selector) {
    switch (selector) {
        case AudioProperty::baseClass:
        case AudioProperty::objectClass:
        case AudioProperty::owner:
        case AudioProperty::name:
        case AudioProperty::ownedObjects:
        case AudioProperty::isActive:
        case AudioProperty::direction:
        case AudioProperty::terminalType:
        case AudioProperty::startingChannel:
        case AudioProperty::latency:
        case AudioProperty::virtualFormat:
        case AudioProperty::physicalFormat:
        case AudioProperty::availableVirtualFormats:
        case AudioProperty::availablePhysicalFormats: return true;
    }
    return false;
}

// The first group is common to all controls; the rest belongs to one kind each. controlData does
// not check this again, so letting a selector through for the wrong kind would make it read
// another control's value.
bool controlHas(Kind kind, std::uint32_t selector) {
    switch (selector) {
        case AudioProperty::baseClass:
        case AudioProperty::objectClass:
        case AudioProperty::owner:
        case AudioProperty::ownedObjects:
        case AudioProperty::controlScope:
        case AudioProperty::controlElement: return true;
        case AudioProperty::scalarValue:
        case AudioProperty::decibelValue:
        case AudioProperty::decibelRange:
        case AudioProperty::convertScalarToDecibels:
        case AudioProperty::convertDecibelsToScalar: return kind == Kind::volume;
        case AudioProperty::booleanValue: return kind == Kind::mute;
        case AudioProperty::currentItem:
        case AudioProperty::availableItems:
        case AudioProperty::itemName: return kind == Kind::selector;
    }
    return false;
}

// Plug-in, box and device receive the whole address, while streams and controls are judged by
// selector alone, whatever the scope and element.
bool has(Kind kind, const AudioPropertyAddress& address) {
    switch (kind) {
        case Kind::plugIn: return KavriAudio_HasPlugInProperty(address);
        case Kind::box: return KavriAudio_HasBoxProperty(address);
        case Kind::device: return KavriAudio_HasDeviceProperty(address);
        case Kind::stream: return streamHas(address.selector);
        case Kind::volume:
        case Kind::mute:
        case Kind::selector: return controlHas(kind, address.selector);
        case Kind::none: return false;
    }
    return false;
}

// Covers the kinds whose setters are in this code. Plug-in, box and device fall to the default, as
// they have settable functions of their own.
bool isSettable(Kind kind, std::uint32_t selector) {
    switch (kind) {
        case Kind::stream:
            // Both formats count as settable although the driver has a single format: setStream
            // accepts the matching one and refuses others.
            return selector == AudioProperty::isActive || selector == AudioProperty::virtualFormat ||
                   selector == AudioProperty::physicalFormat;
        case Kind::volume: return selector == AudioProperty::scalarValue || selector == AudioProperty::decibelValue;
        case Kind::mute: return selector == AudioProperty::booleanValue;
        case Kind::selector: return selector == AudioProperty::currentItem;
        default: return false;
    }
}

// Tells on which side of the device a control sits. The default stands for the output volume, mute
// and data source.
std::uint32_t controlScope(AudioObjectID object) {
    switch (object) {
        case ObjectID::inputVolume:
        case ObjectID::inputMute:
        case ObjectID::inputDataSource: return AudioScope::input;
        case ObjectID::playThruDataDestination: return AudioScope::playThrough;
        default: return AudioScope::output;
    }
}

// Returns a reference to the shared value itself, not a copy, so the caller must hold
// gPlugIn_StateMutex for as long as it uses the result. Any id other than inputVolume selects the
// output value, so the kind has to be checked beforehand.
float& volumeValue(AudioObjectID object) {
    return object == ObjectID::inputVolume ? gVolume_Input_Master_Value : gVolume_Output_Master_Value;
}
bool& muteValue(AudioObjectID object) {
    return object == ObjectID::inputMute ? gMute_Input_Master_Value : gMute_Output_Master_Value;
}
// The same locking rule applies as for volumeValue. The default case serves the play-through
// destination.
std::uint32_t& selectorValue(AudioObjectID object) {
    switch (object) {
        case ObjectID::inputDataSource: return gDataSource_Input_Master_Value;
        case ObjectID::outputDataSource: return gDataSource_Output_Master_Value;
        default: return gDataDestination_PlayThru_Master_Value;
    }
}
// Also a reference to shared state, to be used under the mutex. The two streams are switched on
// and off independently.
bool& streamActive(AudioObjectID object) {
    return object == ObjectID::inputStream ? gStream_Input_IsActive : gStream_Output_IsActive;
}

// Pairs the fixed format with a rate range whose minimum and maximum are both kSampleRate, so no
// other rate is offered.
AudioStreamRangedDescription rangedFormat() { return {kStreamFormat, {kSampleRate, kSampleRate}}; }

// Gives the byte count for a selector that has already passed has. It must agree with what
// streamData and controlData write.
std::uint32_t streamOrControlSize(Kind kind, std::uint32_t selector) {
    switch (selector) {
        case AudioProperty::name: return 8;
        // Streams and controls own no objects, so their list is empty and takes no room.
        case AudioProperty::ownedObjects: return 0;
        case AudioProperty::virtualFormat:
        case AudioProperty::physicalFormat: return sizeof(AudioStreamDescription);
        case AudioProperty::availableVirtualFormats:
        case AudioProperty::availablePhysicalFormats: return 2 * sizeof(AudioStreamRangedDescription);
        case AudioProperty::decibelRange: return sizeof(AudioValueRange);
        // Items are numbered from 0 to kLastSelectorItem, hence the plus one. The list written out
        // in controlData has to be changed together with that constant.
        case AudioProperty::availableItems: return (kLastSelectorItem + 1) * sizeof(std::uint32_t);
        case AudioProperty::itemName: return 8;
    }
    (void)kind;
    // What remains is one 32-bit number: a class or object id, a flag, an item or a float.
    return 4;
}

// Answers a stream property. Only isActive comes from shared state; the rest is constant or
// follows from whether the stream is the input one.
OSStatus streamData(AudioObjectID object, std::uint32_t selector, std::uint32_t dataSize, std::uint32_t* outSize,
                    void* outData) {
    const bool input = object == ObjectID::inputStream;
    switch (selector) {
        case AudioProperty::baseClass: return answerUInt32(AudioClass::object, dataSize, outSize, outData);
        case AudioProperty::objectClass: return answerUInt32(AudioClass::stream, dataSize, outSize, outData);
        case AudioProperty::owner: return answerUInt32(ObjectID::device, dataSize, outSize, outData);
        case AudioProperty::name:
            return answerObject(input ? &gInputStreamName : &gOutputStreamName, dataSize, outSize, outData);
        case AudioProperty::ownedObjects: return answerList({}, dataSize, outSize, outData);
        case AudioProperty::isActive: {
            bool active;
            {
                // The flag is copied under the lock, and the answer is written after the lock has
                // been released.
                std::lock_guard lock(gPlugIn_StateMutex);
                active = streamActive(object);
            }
            return answerUInt32(active ? 1 : 0, dataSize, outSize, outData);
        }
        // The value is 1 for a stream that delivers input and 0 for one that takes output.
        case AudioProperty::direction: return answerUInt32(input ? 1 : 0, dataSize, outSize, outData);
        case AudioProperty::terminalType:
            return answerUInt32(input ? AudioTerminal::microphone : AudioTerminal::speaker, dataSize, outSize, outData);
        case AudioProperty::startingChannel: return answerUInt32(1, dataSize, outSize, outData);
        case AudioProperty::latency: return answerUInt32(0, dataSize, outSize, outData);
        case AudioProperty::virtualFormat:
        // Both selectors give the same constant, so the host sees no difference between the
        // virtual and the physical format.
        case AudioProperty::physicalFormat:
            return answerBytes(&kStreamFormat, sizeof kStreamFormat, dataSize, outSize, outData);
        case AudioProperty::availableVirtualFormats:
        case AudioProperty::availablePhysicalFormats: {
            const AudioStreamRangedDescription formats[2] = {rangedFormat(), rangedFormat()};
            // Integer division counts the whole entries that fit, with 2 as the limit. A buffer
            // with room for one and a half entries receives one; a smaller one than a single entry
            // receives none, and the call still succeeds with a size of 0.
            const std::uint32_t count = std::min<std::uint32_t>(2, dataSize / sizeof(AudioStreamRangedDescription));
            std::memcpy(outData, formats, count * sizeof(AudioStreamRangedDescription));
            *outSize = count * static_cast<std::uint32_t>(sizeof(AudioStreamRangedDescription));
            return AudioStatus::ok;
        }
    }
    return AudioStatus::unknownProperty;
}

// Answers a property of a volume, mute or selector control. It relies on has having matched the
// selector to the kind, since the cases for values go by the selector and do not look at the kind.
OSStatus controlData(Kind kind, AudioObjectID object, std::uint32_t selector, std::uint32_t qualifierSize,
                     const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize, void* outData) {
    switch (selector) {
        case AudioProperty::baseClass: {
            // The base class is the general control type, while objectClass below names the
            // specific one.
            const std::uint32_t base = kind == Kind::volume ? AudioClass::levelControl
                                       : kind == Kind::mute ? AudioClass::booleanControl
                                                            : AudioClass::selectorControl;
            return answerUInt32(base, dataSize, outSize, outData);
        }
        case AudioProperty::objectClass: {
            // Selector controls need the object id as well, because the play-through control picks
            // a destination and the other two pick a source.
            const std::uint32_t objectClass = kind == Kind::volume ? AudioClass::volumeControl
                                              : kind == Kind::mute ? AudioClass::muteControl
                                              : object == ObjectID::playThruDataDestination
                                                  ? AudioClass::dataDestinationControl
                                                  : AudioClass::dataSourceControl;
            return answerUInt32(objectClass, dataSize, outSize, outData);
        }
        case AudioProperty::owner: return answerUInt32(ObjectID::device, dataSize, outSize, outData);
        case AudioProperty::ownedObjects: return answerList({}, dataSize, outSize, outData);
        case AudioProperty::controlScope: return answerUInt32(controlScope(object), dataSize, outSize, outData);
        case AudioProperty::controlElement: return answerUInt32(AudioElement::main, dataSize, outSize, outData);
        case AudioProperty::scalarValue:
        case AudioProperty::decibelValue: {
            float scalar;
            {
                std::lock_guard lock(gPlugIn_StateMutex);
                scalar = volumeValue(object);
            }
            // The stored value is the scalar; decibels are worked out on request, so the two
            // readings cannot drift apart. A stored 0.5 reads as -70.5 dB.
            const float value = selector == AudioProperty::scalarValue ? scalar : scalarToDecibels(scalar);
            return answerBytes(&value, sizeof value, dataSize, outSize, outData);
        }
        case AudioProperty::decibelRange: {
            const AudioValueRange range{kMinimumDecibels, kMaximumDecibels};
            return answerBytes(&range, sizeof range, dataSize, outSize, outData);
        }
        case AudioProperty::convertScalarToDecibels:
        case AudioProperty::convertDecibelsToScalar: {
            // Checked before the buffer is read, as the conversion takes its input from it.
            if (dataSize < sizeof(float)) return AudioStatus::badPropertySize;
            float value;
            // Here outData carries the question as well as the answer: the value to convert is
            // read from it and then overwritten by the result. An input of 0.5 comes back as -70.5
            // from the scalar conversion. The control's own volume is not involved.
            std::memcpy(&value, outData, sizeof value);
            value = selector == AudioProperty::convertScalarToDecibels ? scalarToDecibels(value)
                                                                       : decibelsToScalar(value);
            return answerBytes(&value, sizeof value, dataSize, outSize, outData);
        }
        case AudioProperty::booleanValue: {
            bool muted;
            {
                std::lock_guard lock(gPlugIn_StateMutex);
                // The mute flag is kept apart from the volume, so muting leaves the volume value
                // as it was.
                muted = muteValue(object);
            }
            return answerUInt32(muted ? 1 : 0, dataSize, outSize, outData);
        }
        case AudioProperty::currentItem: {
            std::uint32_t item;
            {
                std::lock_guard lock(gPlugIn_StateMutex);
                item = selectorValue(object);
            }
            return answerUInt32(item, dataSize, outSize, outData);
        }
        // These are item numbers, the same for the three selector controls; names are fetched one
        // at a time through itemName.
        case AudioProperty::availableItems: return answerList({0, 1, 2, 3}, dataSize, outSize, outData);
        case AudioProperty::itemName: {
            // The qualifier carries the item number. The buffer is checked here, before the string
            // is created, so that a short one does not leave a string without an owner.
            if (qualifierSize != sizeof(std::uint32_t) || dataSize < sizeof(cf::TypeRef)) {
                return AudioStatus::badPropertySize;
            }
            if (qualifier == nullptr) return AudioStatus::illegalOperation;
            std::uint32_t item;
            std::memcpy(&item, qualifier, sizeof item);
            // The item is unsigned, so this one comparison covers the whole valid range from 0 up.
            if (item > kLastSelectorItem) return AudioStatus::illegalOperation;
            char text[32];
            // Item 2 becomes "Data Source Item 2". The prefix has 17 characters, so even the
            // longest int fits in the 32 bytes with its terminator.
            std::snprintf(text, sizeof text, "Data Source Item %d", static_cast<int>(item));
            // A new string is made for each request, and its reference goes out with the answer.
            return answerObject(cf::createString(text), dataSize, outSize, outData);
        }
    }
    return AudioStatus::unknownProperty;
}

// Handles isActive first and treats whatever else arrives as a format, which holds because
// isSettable lets through only isActive and the two format selectors.
OSStatus setStream(AudioObjectID object, std::uint32_t selector, std::uint32_t dataSize, const void* data) {
    if (selector == AudioProperty::isActive) {
        std::uint32_t value = 0;
        if (const OSStatus status = readValue(dataSize, data, value)) return status;
        {
            std::lock_guard lock(gPlugIn_StateMutex);
            // Compares truth values, so setting 2 on an active stream is no change and sends no
            // notification.
            if (streamActive(object) == (value != 0)) return AudioStatus::ok;
            streamActive(object) = value != 0;
        }
        notifyHost(object, {globalAddress(AudioProperty::isActive)});
        return AudioStatus::ok;
    }
    AudioStreamDescription format;
    if (const OSStatus status = readValue(dataSize, data, format)) return status;
    // The format cannot be changed, so a set is a test for equality with kStreamFormat and stores
    // nothing. The sample rate is left out here because it has a different error code below.
    if (format.formatID != kStreamFormat.formatID || format.formatFlags != kStreamFormat.formatFlags ||
        format.bytesPerPacket != kStreamFormat.bytesPerPacket ||
        format.framesPerPacket != kStreamFormat.framesPerPacket ||
        format.bytesPerFrame != kStreamFormat.bytesPerFrame ||
        format.channelsPerFrame != kStreamFormat.channelsPerFrame ||
        format.bitsPerChannel != kStreamFormat.bitsPerChannel) {
        return AudioStatus::unsupportedFormat;
    }
    // A format that matches in everything but the rate is refused with illegalOperation, whereas a
    // different layout gives unsupportedFormat.
    return format.sampleRate == kSampleRate ? AudioStatus::ok : AudioStatus::illegalOperation;
}

// Reads the new value in the type its kind expects, a float for volume and a 32-bit number for
// mute and selector, and brings it into range before taking the lock.
OSStatus setControl(Kind kind, AudioObjectID object, std::uint32_t selector, std::uint32_t dataSize, const void* data) {
    if (kind == Kind::volume) {
        float value = 0;
        if (const OSStatus status = readValue(dataSize, data, value)) return status;
        // Clamping lets NaN through, and NaN never equals the stored value.
        if (std::isnan(value)) return AudioStatus::illegalOperation;
        // Either unit ends as a scalar from 0 to 1. Setting 10 dB is limited to 6 and stores 1.0;
        // setting -70.5 dB stores 0.5.
        const float scalar = selector == AudioProperty::scalarValue ? std::clamp(value, 0.0f, 1.0f)
                                                                    : decibelsToScalar(value);
        {
            std::lock_guard lock(gPlugIn_StateMutex);
            // The comparison uses the clamped value, so raising a volume that is already at 1.0
            // counts as no change.
            if (volumeValue(object) == scalar) return AudioStatus::ok;
            volumeValue(object) = scalar;
        }
        // One stored value stands behind both properties, so both are reported whichever of them
        // was set.
        notifyHost(object, {globalAddress(AudioProperty::scalarValue), globalAddress(AudioProperty::decibelValue)});
        return AudioStatus::ok;
    }
    std::uint32_t value = 0;
    if (const OSStatus status = readValue(dataSize, data, value)) return status;
    if (kind == Kind::mute) {
        {
            std::lock_guard lock(gPlugIn_StateMutex);
            // Any non-zero number means muted; repeating the current state ends here without a
            // notification.
            if (muteValue(object) == (value != 0)) return AudioStatus::ok;
            muteValue(object) = value != 0;
        }
        notifyHost(object, {globalAddress(AudioProperty::booleanValue)});
        return AudioStatus::ok;
    }
    // Selector controls are what is left at this point. An item beyond the last is refused, not
    // clamped, so the stored item stays one that itemName can name.
    if (value > kLastSelectorItem) return AudioStatus::illegalOperation;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        if (selectorValue(object) == value) return AudioStatus::ok;
        selectorValue(object) = value;
    }
    // Reached only after a real change, and with the lock already released.
    notifyHost(object, {globalAddress(AudioProperty::currentItem)});
    return AudioStatus::ok;
}

}  // namespace

// Returns a plain yes or no, so a foreign driver, a null address and an unknown object all give
// false without telling the cases apart.
PlugInBoolean KavriAudio_HasProperty(DriverRef driver, AudioObjectID object, pid_t,
                                     const AudioPropertyAddress* address) {
    if (!isOurDriver(driver) || address == nullptr) return false;
    return has(kindOf(object), *address);
}

// Separates three outcomes: badObject for an unknown object, unknownProperty for a selector the
// object lacks, and ok with the answer in outSettable.
OSStatus KavriAudio_IsPropertySettable(DriverRef driver, AudioObjectID object, pid_t,
                                       const AudioPropertyAddress* address, PlugInBoolean* outSettable) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    if (address == nullptr || outSettable == nullptr) return AudioStatus::illegalOperation;
    const Kind kind = kindOf(object);
    switch (kind) {
        case Kind::none: return AudioStatus::badObject;
        case Kind::plugIn: return KavriAudio_IsPlugInPropertySettable(*address, outSettable);
        case Kind::box: return KavriAudio_IsBoxPropertySettable(*address, outSettable);
        case Kind::device: return KavriAudio_IsDevicePropertySettable(*address, outSettable);
        default:
            // Without this check, a selector the object does not have would be reported as
            // existing but read-only.
            if (!has(kind, *address)) return AudioStatus::unknownProperty;
            *outSettable = isSettable(kind, address->selector);
            return AudioStatus::ok;
    }
}

// The qualifier goes only to the plug-in handler, whose custom property examines it; the other
// sizes do not depend on it.
OSStatus KavriAudio_GetPropertyDataSize(DriverRef driver, AudioObjectID object, pid_t,
                                        const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                        const void* qualifier, std::uint32_t* outSize) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    if (address == nullptr || outSize == nullptr) return AudioStatus::illegalOperation;
    const Kind kind = kindOf(object);
    switch (kind) {
        case Kind::none: return AudioStatus::badObject;
        case Kind::plugIn: return KavriAudio_GetPlugInPropertyDataSize(*address, qualifierSize, qualifier, outSize);
        case Kind::box: return KavriAudio_GetBoxPropertyDataSize(*address, outSize);
        case Kind::device: return KavriAudio_GetDevicePropertyDataSize(*address, outSize);
        default:
            // streamOrControlSize reports 4 for selectors it does not list, so unknown ones have
            // to be stopped here.
            if (!has(kind, *address)) return AudioStatus::unknownProperty;
            *outSize = streamOrControlSize(kind, address->selector);
            return AudioStatus::ok;
    }
}

// Checks the pointers once for all handlers, then passes the buffer size along; the handlers and
// their answer helpers deal with buffers that are too small.
OSStatus KavriAudio_GetPropertyData(DriverRef driver, AudioObjectID object, pid_t,
                                    const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize,
                                    void* outData) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    // outData is required even where the answer is an empty list.
    if (address == nullptr || outSize == nullptr || outData == nullptr) return AudioStatus::illegalOperation;
    const Kind kind = kindOf(object);
    switch (kind) {
        case Kind::none: return AudioStatus::badObject;
        case Kind::plugIn:
            return KavriAudio_GetPlugInPropertyData(*address, qualifierSize, qualifier, dataSize, outSize, outData);
        case Kind::box: return KavriAudio_GetBoxPropertyData(*address, dataSize, outSize, outData);
        case Kind::device: return KavriAudio_GetDevicePropertyData(*address, dataSize, outSize, outData);
        case Kind::stream:
            if (!has(kind, *address)) return AudioStatus::unknownProperty;
            return streamData(object, address->selector, dataSize, outSize, outData);
        default:
            // Volume, mute and selector controls share this branch. The check ties the selector to
            // the control's kind, which controlData takes for granted.
            if (!has(kind, *address)) return AudioStatus::unknownProperty;
            return controlData(kind, object, address->selector, qualifierSize, qualifier, dataSize, outSize,
                               outData);
    }
}

// Sends a new value to the object's setter. The qualifier reaches the plug-in alone, as the other
// setters have no use for it.
OSStatus KavriAudio_SetPropertyData(DriverRef driver, AudioObjectID object, pid_t,
                                    const AudioPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t dataSize, const void* data) {
    if (!isOurDriver(driver)) return AudioStatus::badObject;
    if (address == nullptr) return AudioStatus::illegalOperation;
    const Kind kind = kindOf(object);
    switch (kind) {
        case Kind::none: return AudioStatus::badObject;
        case Kind::plugIn:
            return KavriAudio_SetPlugInPropertyData(*address, qualifierSize, qualifier, dataSize, data);
        case Kind::box: return KavriAudio_SetBoxPropertyData(*address, dataSize, data);
        case Kind::device: return KavriAudio_SetDevicePropertyData(*address, dataSize, data);
        case Kind::stream:
            // Testing isSettable is enough here, because it names only selectors that streams
            // have. A readable but fixed property such as latency therefore gives unknownProperty,
            // the same as one that does not exist.
            if (!isSettable(kind, address->selector)) return AudioStatus::unknownProperty;
            return setStream(object, address->selector, dataSize, data);
        default:
            // This also guards setControl, which picks the value type from the kind and for volume
            // takes any selector other than scalarValue as decibels.
            if (!isSettable(kind, address->selector)) return AudioStatus::unknownProperty;
            return setControl(kind, object, address->selector, dataSize, data);
    }
}

}  // namespace kavri::audiodriver
