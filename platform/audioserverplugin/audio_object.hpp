/*
 * Defines the vocabulary that audio clients and plug-ins share: ids, addresses, status codes,
 * selectors and the structs passed as raw property bytes. A call names an object by id and a
 * property by address, and gets back an OSStatus with the data in a caller's buffer. Because that
 * data is copied as bytes, the static_asserts pin the struct sizes. Scopes, selectors and classes
 * are all plain 32-bit integers, so the compiler does not notice one passed in place of another.
 */
#pragma once

#include <cstdint>

#include "platform/media/audio_description.hpp"
#include "platform/media/four_cc.hpp"

namespace kavri {

// The audio server's object model as both its clients and its plug-ins see it: object ids,
// property addresses, status codes and the property selectors the system uses.

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;

// The field order is part of the contract, as callers fill it by position: {selector, scope,
// element}. A default address has the main element, but its scope of 0 is none of those in
// AudioScope, so the scope has to be named.
struct AudioPropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = 0;
    std::uint32_t element = 0;
};
// Three 4-byte fields with no padding.
static_assert(sizeof(AudioPropertyAddress) == 12);

struct AudioObject {
    // Stands for no object, as when a UID is translated and no device has it; that call still
    // returns ok.
    static constexpr AudioObjectID unknown = 0;
    // The plug-in object inside a plug-in, and the system object for the server's clients.
    static constexpr AudioObjectID plugIn = 1;
    // Equal to plugIn, so an id of 1 can only be told apart by which side of the server the code
    // is on.
    static constexpr AudioObjectID system = 1;
};

// Change notifications from the simulated server carry the global scope, whatever scope the
// listener registered with.
struct AudioScope {
    static constexpr std::uint32_t global = fourCC("Kglb");
    static constexpr std::uint32_t input = fourCC("Kinp");
    static constexpr std::uint32_t output = fourCC("Kout");
    static constexpr std::uint32_t playThrough = fourCC("Kpth");
};

struct AudioElement {
    static constexpr std::uint32_t main = 0;
};

// Zero is success and the other codes are nonzero, so callers can test against ok alone. The casts
// are needed because the codes are built unsigned while OSStatus is signed; 0x80000004 below
// becomes -2147483644.
struct AudioStatus {
    static constexpr OSStatus ok = 0;
    // The id names no existing object, as after a device was removed. The simulated server checks
    // this before the property.
    static constexpr OSStatus badObject = static_cast<OSStatus>(fourCC("!obj"));
    // Covers a null data buffer on a read, a missing queue or listener, removal of a listener that
    // is not registered, and a default input that is not a device.
    static constexpr OSStatus illegalOperation = static_cast<OSStatus>(fourCC("nope"));
    // The object exists but lacks the property, or does not let it be set.
    static constexpr OSStatus unknownProperty = static_cast<OSStatus>(fourCC("who?"));
    // Also the answer for a qualifier of the wrong size or a null one, not only for the data
    // buffer.
    static constexpr OSStatus badPropertySize = static_cast<OSStatus>(fourCC("!siz"));
    static constexpr OSStatus unsupportedOperation = static_cast<OSStatus>(fourCC("unop"));
    static constexpr OSStatus unsupportedFormat = static_cast<OSStatus>(fourCC("!dat"));
    // Lets a client tell a failed UID translation from one that succeeded and found nothing, which
    // is ok with id 0.
    static constexpr OSStatus unspecified = static_cast<OSStatus>(fourCC("what"));
    // The component model's answer for an interface it does not have.
    static constexpr std::int32_t noInterface = static_cast<std::int32_t>(0x80000004u);
};

// Selectors are compile-time constants so that they can be case labels; two equal ones in the same
// switch would not compile. Some codes end in a space, which is their fourth character and must
// stay.
struct AudioProperty {
    // Every object
    static constexpr std::uint32_t baseClass = fourCC("bcls");
    static constexpr std::uint32_t objectClass = fourCC("clas");
    static constexpr std::uint32_t owner = fourCC("stdv");
    static constexpr std::uint32_t name = fourCC("lnam");
    static constexpr std::uint32_t modelName = fourCC("lmod");
    static constexpr std::uint32_t manufacturer = fourCC("lmak");
    static constexpr std::uint32_t ownedObjects = fourCC("ownd");
    static constexpr std::uint32_t identify = fourCC("iden");
    static constexpr std::uint32_t serialNumber = fourCC("snum");
    static constexpr std::uint32_t firmwareVersion = fourCC("fwvn");
    static constexpr std::uint32_t elementName = fourCC("lchn");
    static constexpr std::uint32_t customPropertyInfoList = fourCC("cust");
    static constexpr std::uint32_t controlList = fourCC("ctrl");
    // The system object and the plug-in
    static constexpr std::uint32_t devices = fourCC("dev#");
    // Needs a qualifier: a pointer to a variable holding the string reference of the UID. The
    // answer is an object id.
    static constexpr std::uint32_t translateUIDToDevice = fourCC("uidd");
    // The one property the simulated server lets a client set; the value must be the id of an
    // existing device.
    static constexpr std::uint32_t defaultInputDevice = fourCC("dIn ");
    static constexpr std::uint32_t boxList = fourCC("box#");
    static constexpr std::uint32_t translateUIDToBox = fourCC("uidb");
    static constexpr std::uint32_t resourceBundle = fourCC("rsrc");
    // Boxes
    static constexpr std::uint32_t boxUID = fourCC("buid");
    static constexpr std::uint32_t transportType = fourCC("tran");
    static constexpr std::uint32_t hasAudio = fourCC("bhau");
    static constexpr std::uint32_t hasVideo = fourCC("bhvi");
    static constexpr std::uint32_t hasMIDI = fourCC("bhmi");
    static constexpr std::uint32_t isProtected = fourCC("bpro");
    static constexpr std::uint32_t acquired = fourCC("bxon");
    static constexpr std::uint32_t acquisitionFailed = fourCC("bxof");
    static constexpr std::uint32_t boxDeviceList = fourCC("bdv#");
    // Devices
    static constexpr std::uint32_t deviceUID = fourCC("uid ");
    static constexpr std::uint32_t modelUID = fourCC("muid");
    static constexpr std::uint32_t relatedDevices = fourCC("akin");
    static constexpr std::uint32_t clockDomain = fourCC("clkd");
    static constexpr std::uint32_t deviceIsAlive = fourCC("livn");
    // Held apart from deviceIsRunningSomewhere in the simulated server: changing one neither
    // changes the other nor notifies its listeners.
    static constexpr std::uint32_t deviceIsRunning = fourCC("goin");
    static constexpr std::uint32_t deviceIsRunningSomewhere = fourCC("gone");
    static constexpr std::uint32_t canBeDefaultDevice = fourCC("dflt");
    static constexpr std::uint32_t canBeDefaultSystemDevice = fourCC("sflt");
    static constexpr std::uint32_t latency = fourCC("ltnc");
    static constexpr std::uint32_t streams = fourCC("stm#");
    static constexpr std::uint32_t safetyOffset = fourCC("saft");
    static constexpr std::uint32_t nominalSampleRate = fourCC("nsrt");
    static constexpr std::uint32_t availableNominalSampleRates = fourCC("nsr#");
    static constexpr std::uint32_t icon = fourCC("icon");
    static constexpr std::uint32_t isHidden = fourCC("hidn");
    static constexpr std::uint32_t preferredChannelsForStereo = fourCC("dch2");
    static constexpr std::uint32_t preferredChannelLayout = fourCC("srnd");
    static constexpr std::uint32_t zeroTimeStampPeriod = fourCC("ring");
    // Streams
    static constexpr std::uint32_t isActive = fourCC("sact");
    static constexpr std::uint32_t direction = fourCC("sdir");
    static constexpr std::uint32_t terminalType = fourCC("term");
    static constexpr std::uint32_t startingChannel = fourCC("schn");
    static constexpr std::uint32_t virtualFormat = fourCC("sfmt");
    static constexpr std::uint32_t physicalFormat = fourCC("pft ");
    static constexpr std::uint32_t availableVirtualFormats = fourCC("sfma");
    static constexpr std::uint32_t availablePhysicalFormats = fourCC("pfta");
    // Controls
    static constexpr std::uint32_t controlScope = fourCC("cscp");
    static constexpr std::uint32_t controlElement = fourCC("celm");
    static constexpr std::uint32_t scalarValue = fourCC("lcsv");
    static constexpr std::uint32_t decibelValue = fourCC("lcdv");
    static constexpr std::uint32_t decibelRange = fourCC("lcdr");
    static constexpr std::uint32_t convertScalarToDecibels = fourCC("lcsd");
    static constexpr std::uint32_t convertDecibelsToScalar = fourCC("lcds");
    static constexpr std::uint32_t booleanValue = fourCC("bcvl");
    static constexpr std::uint32_t currentItem = fourCC("scci");
    static constexpr std::uint32_t availableItems = fourCC("scai");
    static constexpr std::uint32_t itemName = fourCC("scin");
};

// Object classes; our own values, always used by name.
struct AudioClass {
    static constexpr std::uint32_t object = fourCC("Kobj");
    static constexpr std::uint32_t plugIn = fourCC("Kplg");
    static constexpr std::uint32_t box = fourCC("Kbox");
    static constexpr std::uint32_t device = fourCC("Kdev");
    static constexpr std::uint32_t stream = fourCC("Kstm");
    static constexpr std::uint32_t levelControl = fourCC("Klvl");
    static constexpr std::uint32_t volumeControl = fourCC("Kvol");
    static constexpr std::uint32_t booleanControl = fourCC("Kboo");
    static constexpr std::uint32_t muteControl = fourCC("Kmut");
    static constexpr std::uint32_t selectorControl = fourCC("Ksel");
    static constexpr std::uint32_t dataSourceControl = fourCC("Kdsc");
    static constexpr std::uint32_t dataDestinationControl = fourCC("Kdds");
};

// Values for the transportType property.
struct AudioTransport {
    static constexpr std::uint32_t virtualDevice = fourCC("Kvrt");
};

// Values for the terminalType property of a stream.
struct AudioTerminal {
    static constexpr std::uint32_t microphone = fourCC("Kmic");
    static constexpr std::uint32_t speaker = fourCC("Kspk");
};

// A single value is written as a range with equal ends, for example 48000 to 48000 for a fixed
// sample rate.
struct AudioValueRange {
    double minimum = 0;
    double maximum = 0;
};
static_assert(sizeof(AudioValueRange) == 16);


struct AudioStreamRangedDescription {
    AudioStreamDescription format;
    AudioValueRange sampleRateRange;
};
// The range takes the last 16 bytes and so starts at byte 40. A change to AudioStreamDescription
// that moves it stops the build here.
static_assert(sizeof(AudioStreamRangedDescription) == 56);

struct AudioChannelLabel {
    static constexpr std::uint32_t left = 0x4B01;
    static constexpr std::uint32_t right = 0x4B02;
};

// The label defaults to 0, which is neither left nor right, so each description needs its label
// set.
struct AudioChannelDescription {
    std::uint32_t label = 0;
    std::uint32_t flags = 0;
    float coordinates[3] = {0, 0, 0};
};
// Label and flags take 8 bytes and the three floats 12.
static_assert(sizeof(AudioChannelDescription) == 20);

// A channel layout with room for the two descriptions of a stereo device.
struct AudioStereoChannelLayout {
    // The default tag of 0 differs from this value, so a layout that relies on its descriptions
    // has to set the tag.
    static constexpr std::uint32_t useChannelDescriptions = 0x4B000000;

    std::uint32_t tag = 0;
    std::uint32_t bitmap = 0;
    // Starts at 0 although the array has two entries, so it must be set along with them; a count
    // above 2 would lead a reader past the end.
    std::uint32_t descriptionCount = 0;
    AudioChannelDescription descriptions[2];
};
// A 12-byte head and two descriptions of 20 bytes. With only one description, the first 32 bytes
// would do.
static_assert(sizeof(AudioStereoChannelLayout) == 52);

}  // namespace kavri
