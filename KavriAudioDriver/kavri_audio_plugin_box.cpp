// Properties of the plug-in object and the box.

#include "KavriAudioDriver/kavri_audio_driver_state.hpp"
#include "core/logger.hpp"
#include "platform/audioserverplugin/global_queue.hpp"

namespace kavri::audiodriver {
namespace {

// Answers the host's questions about two audio objects, the plug-in and its single box, and
// applies the few changes they accept. For each object, one function tells which selectors exist,
// others tell whether a value can be set and how large it is, and a get and a set function move
// the values. Most answers are constants; the shared state is gBox_Acquired and gBox_Name, both
// guarded by gPlugIn_StateMutex. The acquired flag steers both objects: the device appears in
// their lists while it is set and is left out otherwise. A set that changes state stores the value
// under the lock and notifies the host after releasing it.
constexpr std::uint32_t kCustomPropertySelector = fourCC("PCst");

// These strings are handed out by address, so they must exist for as long as a reader may hold the
// pointer. Constant initialization at namespace scope makes them ready before any property call
// arrives.
constinit cf::String gManufacturerApple("Apple Inc.");
constinit cf::String gBoxModelName("Null Model");
constinit cf::String gBoxSerialNumber("00000001");
constinit cf::String gBoxFirmwareVersion("1.0");
// Serves both as the boxUID answer and as the text that translateUIDToBox compares with, so a
// lookup with the published UID leads back to ObjectID::box.
constinit cf::String gBoxUID("KavriMicrophoneBox");
constinit cf::String gResourceBundle("");
// A get of the custom property returns this text whatever its qualifier holds, and a set does not
// change it.
constinit cf::String gCustomPropertyAnswer("KavriAudio PlugIn Custom Property");

// Separates an accepted identify request from the notification that follows it; the set call
// returns without waiting.
constexpr double kIdentifyNotificationDelay = 2.0;

// Returns a copy of the flag made under the state mutex. It takes the mutex itself, so code
// already inside the lock, such as the acquired setter, reads gBox_Acquired directly. The answer
// is a snapshot: the flag may change between a size query and the data query after it.
bool boxAcquired() {
    std::lock_guard lock(gPlugIn_StateMutex);
    return gBox_Acquired;
}

// Reads an object reference out of a raw buffer. The caller must first have checked that the
// buffer is not null and holds a full cf::TypeRef, because nothing is checked here. The reference
// is borrowed: no retain is made.
cf::TypeRef qualifierObject(const void* qualifier) {
    cf::TypeRef object = nullptr;
    // Copying the bytes makes no assumption about the alignment or the real type of the host's
    // buffer, which a cast and dereference would.
    std::memcpy(&object, qualifier, sizeof object);
    return object;
}

// A translated UID: qualifier of one text, answer of one object id.
OSStatus translateUID(std::uint32_t qualifierSize, const void* qualifier, std::uint32_t dataSize,
                      std::uint32_t* outSize, void* outData, cf::StringRef uid, AudioObjectID object) {
    // The qualifier must be exactly one reference, while the answer buffer may be larger than one
    // object id.
    if (qualifierSize != sizeof(cf::TypeRef) || dataSize < sizeof(AudioObjectID)) return AudioStatus::badPropertySize;
    if (qualifier == nullptr) return AudioStatus::illegalOperation;
    cf::StringRef text = cf::asString(qualifierObject(qualifier));
    // An unmatched text is answered with AudioObject::unknown as the object id, not with an error
    // status of its own.
    return answerUInt32(cf::stringEqual(text, uid) ? object : AudioObject::unknown, dataSize, outSize, outData);
}

}  // namespace

// The selectors listed here are the ones the size and data switches below handle, so a new
// selector has to be added to all three. The scope and element of the address play no part.
bool KavriAudio_HasPlugInProperty(const AudioPropertyAddress& address) {
    switch (address.selector) {
        case AudioProperty::baseClass:
        case AudioProperty::objectClass:
        case AudioProperty::owner:
        case AudioProperty::manufacturer:
        case AudioProperty::ownedObjects:
        case AudioProperty::boxList:
        case AudioProperty::translateUIDToBox:
        case AudioProperty::devices:
        case AudioProperty::translateUIDToDevice:
        case AudioProperty::resourceBundle:
        case AudioProperty::customPropertyInfoList:
        case kCustomPropertySelector: return true;
    }
    return false;
}

// This list also decides which selectors get the default size of 4 in
// KavriAudio_GetBoxPropertyDataSize, so a property of another size needs its own case there as
// well.
bool KavriAudio_HasBoxProperty(const AudioPropertyAddress& address) {
    switch (address.selector) {
        case AudioProperty::baseClass:
        case AudioProperty::objectClass:
        case AudioProperty::owner:
        case AudioProperty::name:
        case AudioProperty::modelName:
        case AudioProperty::manufacturer:
        case AudioProperty::ownedObjects:
        case AudioProperty::identify:
        case AudioProperty::serialNumber:
        case AudioProperty::firmwareVersion:
        case AudioProperty::boxUID:
        case AudioProperty::transportType:
        case AudioProperty::hasAudio:
        case AudioProperty::hasVideo:
        case AudioProperty::hasMIDI:
        case AudioProperty::isProtected:
        case AudioProperty::acquired:
        case AudioProperty::acquisitionFailed:
        case AudioProperty::boxDeviceList: return true;
    }
    return false;
}

// Existence is tested first, so an unknown selector gives an error and leaves outSettable
// untouched, while a known read-only one gives ok and false.
OSStatus KavriAudio_IsPlugInPropertySettable(const AudioPropertyAddress& address, PlugInBoolean* outSettable) {
    if (!KavriAudio_HasPlugInProperty(address)) return AudioStatus::unknownProperty;
    *outSettable = address.selector == kCustomPropertySelector;
    return AudioStatus::ok;
}

// The three settable selectors here must match the cases in KavriAudio_SetBoxPropertyData; a
// selector reported as settable but without a case there would be refused with unknownProperty.
OSStatus KavriAudio_IsBoxPropertySettable(const AudioPropertyAddress& address, PlugInBoolean* outSettable) {
    if (!KavriAudio_HasBoxProperty(address)) return AudioStatus::unknownProperty;
    *outSettable = address.selector == AudioProperty::name || address.selector == AudioProperty::identify ||
                   address.selector == AudioProperty::acquired;
    return AudioStatus::ok;
}

// Sizes are in bytes and have to agree with what KavriAudio_GetPlugInPropertyData writes for the
// same selector: 4 for one object or class id, 8 for one object reference.
OSStatus KavriAudio_GetPlugInPropertyDataSize(const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                                              const void* qualifier, std::uint32_t* outSize) {
    switch (address.selector) {
        case AudioProperty::baseClass:
        case AudioProperty::objectClass:
        case AudioProperty::owner:
        case AudioProperty::boxList:
        case AudioProperty::translateUIDToBox:
        case AudioProperty::translateUIDToDevice: *outSize = 4; return AudioStatus::ok;
        case AudioProperty::manufacturer:
        case AudioProperty::resourceBundle: *outSize = 8; return AudioStatus::ok;
        // The box is owned in either state; the device adds a second id of 4 bytes while the box
        // is acquired, giving 8.
        case AudioProperty::ownedObjects: *outSize = boxAcquired() ? 8 : 4; return AudioStatus::ok;
        case AudioProperty::devices: *outSize = boxAcquired() ? 4 : 0; return AudioStatus::ok;
        // The room for one CustomPropertyInfo, as the data handler describes a single custom
        // property.
        case AudioProperty::customPropertyInfoList: *outSize = sizeof(CustomPropertyInfo); return AudioStatus::ok;
        case kCustomPropertySelector:
            // The qualifier is examined even for a size query, since the next step reads a
            // reference from it.
            if (qualifierSize != sizeof(cf::TypeRef) || qualifier == nullptr) return AudioStatus::badPropertySize;
            cf::show(qualifierObject(qualifier));
            *outSize = sizeof(cf::TypeRef);
            return AudioStatus::ok;
    }
    return AudioStatus::unknownProperty;
}

// Strings take 8 bytes and the lists depend on their content; the remaining selectors are 32-bit
// values that share the default case.
OSStatus KavriAudio_GetBoxPropertyDataSize(const AudioPropertyAddress& address, std::uint32_t* outSize) {
    switch (address.selector) {
        case AudioProperty::name:
        case AudioProperty::modelName:
        case AudioProperty::manufacturer:
        case AudioProperty::serialNumber:
        case AudioProperty::firmwareVersion:
        case AudioProperty::boxUID: *outSize = 8; return AudioStatus::ok;
        case AudioProperty::ownedObjects: *outSize = 0; return AudioStatus::ok;
        // One device id while the box is acquired, otherwise an empty list of 0 bytes, which is a
        // valid answer and not an error.
        case AudioProperty::boxDeviceList: *outSize = boxAcquired() ? 4 : 0; return AudioStatus::ok;
        default:
            // The default case also catches selectors the box does not have, so they must be
            // filtered out before 4 is reported.
            if (!KavriAudio_HasBoxProperty(address)) return AudioStatus::unknownProperty;
            *outSize = 4;
            return AudioStatus::ok;
    }
}

// Picks the answer by selector and lets the answer helpers fill outData and outSize. The qualifier
// matters only to the two UID translations and the custom property; the other selectors ignore it.
OSStatus KavriAudio_GetPlugInPropertyData(const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                                          const void* qualifier, std::uint32_t dataSize, std::uint32_t* outSize,
                                          void* outData) {
    switch (address.selector) {
        case AudioProperty::baseClass: return answerUInt32(AudioClass::object, dataSize, outSize, outData);
        case AudioProperty::objectClass: return answerUInt32(AudioClass::plugIn, dataSize, outSize, outData);
        case AudioProperty::owner: return answerUInt32(AudioObject::unknown, dataSize, outSize, outData);
        case AudioProperty::manufacturer: return answerObject(&gManufacturerApple, dataSize, outSize, outData);
        case AudioProperty::ownedObjects:
            // The flag is read once for this answer, so the list is consistent in itself even if
            // the box is released a moment later.
            if (boxAcquired()) return answerList({ObjectID::box, ObjectID::device}, dataSize, outSize, outData);
            return answerList({ObjectID::box}, dataSize, outSize, outData);
        case AudioProperty::boxList: return answerList({ObjectID::box}, dataSize, outSize, outData);
        case AudioProperty::translateUIDToBox:
            return translateUID(qualifierSize, qualifier, dataSize, outSize, outData, &gBoxUID, ObjectID::box);
        case AudioProperty::devices:
            if (boxAcquired()) return answerList({ObjectID::device}, dataSize, outSize, outData);
            return answerList({}, dataSize, outSize, outData);
        case AudioProperty::translateUIDToDevice:
            // Compares with gDeviceUID without looking at the acquired flag, so the device's UID
            // translates even while the device list is empty.
            return translateUID(qualifierSize, qualifier, dataSize, outSize, outData, &gDeviceUID, ObjectID::device);
        case AudioProperty::resourceBundle: return answerObject(&gResourceBundle, dataSize, outSize, outData);
        case AudioProperty::customPropertyInfoList: {
            // Announces the custom selector together with its string and property-list data types,
            // so the host can learn of a property outside the standard set.
            const CustomPropertyInfo info{kCustomPropertySelector, CustomPropertyDataType::string,
                                          CustomPropertyDataType::propertyList};
            return answerBytes(&info, sizeof info, dataSize, outSize, outData);
        }
        case kCustomPropertySelector:
            // Same condition as in the size query, so both calls accept and refuse the same
            // qualifiers.
            if (qualifierSize != sizeof(cf::TypeRef) || qualifier == nullptr) return AudioStatus::badPropertySize;
            cf::show(qualifierObject(qualifier));
            return answerObject(&gCustomPropertyAnswer, dataSize, outSize, outData);
    }
    return AudioStatus::unknownProperty;
}

// Mostly constant answers; name and the values that depend on acquisition read shared state under
// the mutex. The box takes no qualifier for any of its properties.
OSStatus KavriAudio_GetBoxPropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize,
                                       std::uint32_t* outSize, void* outData) {
    switch (address.selector) {
        case AudioProperty::baseClass: return answerUInt32(AudioClass::object, dataSize, outSize, outData);
        case AudioProperty::objectClass: return answerUInt32(AudioClass::box, dataSize, outSize, outData);
        case AudioProperty::owner: return answerUInt32(ObjectID::plugIn, dataSize, outSize, outData);
        case AudioProperty::name: {
            // Checked before the retain below: returning for a short buffer after it would leave a
            // reference that nobody releases.
            if (dataSize < sizeof(cf::TypeRef)) return AudioStatus::badPropertySize;
            cf::StringRef name;
            {
                // Retained under the lock, so a concurrent rename cannot free it first.
                std::lock_guard lock(gPlugIn_StateMutex);
                name = static_cast<cf::StringRef>(cf::retain(gBox_Name));
            }
            // The reference retained above goes out with the answer, so it is not released here.
            return answerObject(name, dataSize, outSize, outData);
        }
        case AudioProperty::modelName: return answerObject(&gBoxModelName, dataSize, outSize, outData);
        case AudioProperty::manufacturer: return answerObject(&gManufacturerApple, dataSize, outSize, outData);
        case AudioProperty::ownedObjects: return answerList({}, dataSize, outSize, outData);
        case AudioProperty::identify: return answerUInt32(0, dataSize, outSize, outData);
        case AudioProperty::serialNumber: return answerObject(&gBoxSerialNumber, dataSize, outSize, outData);
        case AudioProperty::firmwareVersion: return answerObject(&gBoxFirmwareVersion, dataSize, outSize, outData);
        case AudioProperty::boxUID: return answerObject(&gBoxUID, dataSize, outSize, outData);
        case AudioProperty::transportType:
            return answerUInt32(AudioTransport::virtualDevice, dataSize, outSize, outData);
        case AudioProperty::hasAudio: return answerUInt32(1, dataSize, outSize, outData);
        case AudioProperty::hasVideo:
        case AudioProperty::hasMIDI:
        case AudioProperty::isProtected:
        case AudioProperty::acquisitionFailed: return answerUInt32(0, dataSize, outSize, outData);
        case AudioProperty::acquired: return answerUInt32(boxAcquired() ? 1 : 0, dataSize, outSize, outData);
        case AudioProperty::boxDeviceList:
            // An empty list needs no room, so the released state is answered before the buffer
            // size is checked.
            if (!boxAcquired()) return answerList({}, dataSize, outSize, outData);
            if (dataSize < sizeof(AudioObjectID)) return AudioStatus::badPropertySize;
            return answerList({ObjectID::device}, dataSize, outSize, outData);
    }
    return AudioStatus::unknownProperty;
}

// Accepts the custom property alone. It prints the qualifier and the value and stores neither, so
// a later get is not affected.
OSStatus KavriAudio_SetPlugInPropertyData(const AudioPropertyAddress& address, std::uint32_t qualifierSize,
                                          const void* qualifier, std::uint32_t dataSize, const void* data) {
    if (address.selector != kCustomPropertySelector) return AudioStatus::unknownProperty;
    // Both buffers must be exactly one reference wide, because qualifierObject copies that many
    // bytes from each.
    if (qualifierSize != sizeof(cf::TypeRef) || dataSize != sizeof(cf::TypeRef)) return AudioStatus::badPropertySize;
    if (qualifier == nullptr || data == nullptr) return AudioStatus::illegalOperation;
    cf::show(qualifierObject(qualifier));
    cf::show(qualifierObject(data));
    return AudioStatus::ok;
}

// Applies a change to one of the three settable box properties. Work under the mutex is kept to
// the state itself and its saving; notifications follow after the lock is gone, so a property read
// they bring about can take the mutex.
OSStatus KavriAudio_SetBoxPropertyData(const AudioPropertyAddress& address, std::uint32_t dataSize, const void* data) {
    switch (address.selector) {
        case AudioProperty::acquired: {
            std::uint32_t value = 0;
            // A non-zero status means the value could not be read, and the call ends before any
            // state is touched.
            if (const OSStatus status = readValue(dataSize, data, value)) return status;
            const bool acquired = value != 0;
            {
                std::lock_guard lock(gPlugIn_StateMutex);
                // Setting the current value again succeeds without writing to storage or notifying
                // the host. With the flag already true, a value of 5 also counts as true and ends
                // here.
                if (gBox_Acquired == acquired) return AudioStatus::ok;
                gBox_Acquired = acquired;
                // Without a host, or with one that offers no writeToStorage, the flag still
                // changes and only the saving is skipped. Saving inside the lock keeps the stored
                // values in the same order as the changes to the flag.
                PlugInHostRef host = gPlugIn_Host.load(std::memory_order_acquire);
                if (host != nullptr && host->writeToStorage != nullptr) {
                    host->writeToStorage(host, &gBoxAcquiredKey, cf::boolean(acquired));
                }
            }
            // The box's device list depends on the flag, so both properties are reported as
            // changed.
            notifyHost(ObjectID::box, {globalAddress(AudioProperty::acquired), globalAddress(AudioProperty::boxDeviceList)});
            // The plug-in's device list changes too, but it belongs to another object and needs a
            // notification of its own, which is sent from the global queue.
            GlobalQueue::async([] { notifyHost(ObjectID::plugIn, {globalAddress(AudioProperty::devices)}); });
            return AudioStatus::ok;
        }
        case AudioProperty::identify: {
            static const Logger logger(kBundleIdentifier, "driver");
            logger.notice("The identify property has been set on the Box implemented by the KavriAudio driver.");
            // Only the size is checked; the value is not used, since the request itself is the
            // event.
            if (dataSize != sizeof(std::uint32_t)) return AudioStatus::badPropertySize;
            GlobalQueue::asyncAfter(kIdentifyNotificationDelay,
                                    [] { notifyHost(ObjectID::box, {globalAddress(AudioProperty::identify)}); });
            return AudioStatus::ok;
        }
        case AudioProperty::name: {
            cf::TypeRef value = nullptr;
            if (const OSStatus status = readValue(dataSize, data, value)) return status;
            cf::StringRef name = cf::asString(value);
            // A value that is not a string is refused here, before the current name is touched.
            if (name == nullptr) return AudioStatus::illegalOperation;
            // The driver keeps the string beyond this call, so it needs a reference of its own
            // before the pointer is stored.
            cf::retain(name);
            cf::StringRef old;
            {
                std::lock_guard lock(gPlugIn_StateMutex);
                // The swap is done under the lock that the name getter holds while it retains, so
                // a reader gets either the old or the new string, with a reference of its own.
                old = gBox_Name;
                gBox_Name = name;
            }
            // Drops the reference the driver held on the previous name. This must come after the
            // swap, when gBox_Name no longer points to it.
            cf::release(old);
            notifyHost(ObjectID::box, {globalAddress(AudioProperty::name)});
            return AudioStatus::ok;
        }
    }
    return AudioStatus::unknownProperty;
}

}  // namespace kavri::audiodriver
