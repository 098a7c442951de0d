/*
 * Loads the audio driver bundle once, as its host would, and turns each input into up to 16
 * property calls on it. A call takes its operation, object, selector, scope and element from the
 * cursor, then a qualifier and, for a set, a value. Slot owns the memory and the object reference
 * behind those last two, so that the plug-in is never handed raw input as a pointer where it
 * expects an object. Reads are checked for staying inside the space they were given. The driver
 * keeps its state between inputs.
 */
#include "platform/audioserverplugin/host_clock.hpp"
#include "platform/audioserverplugin/system_paths.hpp"
#include "tests/fuzz/temporary_folder.hpp"
#include "tools/kavri-audio-harness/audio_plugin_host.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

using namespace kavri;

namespace {

using P = AudioProperty;

constexpr std::uint32_t customProperty = fourCC("PCst");

// Every selector the plug-in knows, so most calls reach a real answer; the fuzzer may still
// send any other.
constexpr std::array selectors{
    P::baseClass, P::objectClass, P::owner, P::name, P::modelName, P::manufacturer, P::ownedObjects, P::identify,
    P::serialNumber, P::firmwareVersion, P::elementName, P::customPropertyInfoList, P::controlList, P::devices,
    P::translateUIDToDevice, P::defaultInputDevice, P::boxList, P::translateUIDToBox, P::resourceBundle, P::boxUID,
    P::transportType, P::hasAudio, P::hasVideo, P::hasMIDI, P::isProtected, P::acquired, P::acquisitionFailed,
    P::boxDeviceList, P::deviceUID, P::modelUID, P::relatedDevices, P::clockDomain, P::deviceIsAlive,
    P::deviceIsRunning, P::deviceIsRunningSomewhere, P::canBeDefaultDevice, P::canBeDefaultSystemDevice, P::latency,
    P::streams, P::safetyOffset, P::nominalSampleRate, P::availableNominalSampleRates, P::icon, P::isHidden,
    P::preferredChannelsForStereo, P::preferredChannelLayout, P::zeroTimeStampPeriod, P::isActive, P::direction,
    P::terminalType, P::startingChannel, P::virtualFormat, P::physicalFormat, P::availableVirtualFormats,
    P::availablePhysicalFormats, P::controlScope, P::controlElement, P::scalarValue, P::decibelValue,
    P::decibelRange, P::convertScalarToDecibels, P::convertDecibelsToScalar, P::booleanValue, P::currentItem,
    P::availableItems, P::itemName, customProperty};
constexpr std::array scopes{AudioScope::global, AudioScope::input, AudioScope::output, AudioScope::playThrough};

// Selectors whose qualifier or set data holds an object reference: the server always passes a
// real one there, so the fuzzer chooses which object, never the pointer.
bool takesObjects(std::uint32_t selector) {
    return selector == P::translateUIDToBox || selector == P::translateUIDToDevice || selector == customProperty ||
           selector == P::name;
}

// Selectors whose answer is an object the caller must release.
bool answersObject(std::uint32_t selector) {
    // Keep this in step with the selectors: one left out leaks a reference on each successful
    // read, and one wrongly added has plain bytes released as an object.
    for (auto known : {P::name, P::modelName, P::manufacturer, P::serialNumber, P::firmwareVersion, P::elementName,
                       P::resourceBundle, P::boxUID, P::deviceUID, P::modelUID, P::icon, P::itemName, customProperty})
        if (selector == known) return true;
    return false;
}

// Both live for the whole process, as the server's do: the plug-in may call its host until exit.
SimulatedHostClock* hostClock = nullptr;
AudioPlugInHost* host = nullptr;

// A buffer of the size the fuzzer asked for; where the selector takes an object, its first
// reference is a real object the fuzzer picked (or none).
class Slot {
public:
    // Asks for 0 to 47 bytes and zero-fills whatever the input can't supply. The cursor is read in
    // a fixed order, so changing that order changes what existing inputs mean.
    Slot(fuzz::Cursor& cursor, bool objects) {
        std::size_t size = cursor.byte() % 48;
        auto content = cursor.bytes(size);
        bytes_.assign(size, 0);
        if (!content.empty()) std::memcpy(bytes_.data(), content.data(), content.size());
        // An empty slot comes in two forms, a null pointer or an empty buffer's own; the extra
        // byte is read just for size 0.
        absent_ = size == 0 && (cursor.byte() & 1) != 0;
        // A buffer too short for a reference stays plain bytes, which tests the plug-in's size
        // check.
        if (!objects || size < sizeof(cf::TypeRef)) return;
        // The remainder picks the kind and the rest refines it: 20 makes a string of up to 20 / 4
        // = 5 bytes, 21 a number, 6 the boolean true and 2 false.
        auto choice = cursor.byte();
        switch (choice % 4) {
            case 0: object_ = cf::createString(fuzz::text(cursor.bytes(choice / 4))); break;
            case 1: object_ = cf::createNumber(static_cast<std::int32_t>(cursor.u32())); break;
            // Retained because the destructor releases whatever the slot holds.
            case 2: object_ = cf::retain(cf::boolean((choice & 4) != 0)); break;
            default: break;  // a null reference
        }
        // Runs for the null choice as well, so input bytes never remain where a reference is
        // expected.
        std::memcpy(bytes_.data(), &object_, sizeof object_);
    }
    ~Slot() {
        if (object_ != nullptr) cf::release(object_);
    }
    // A copy would release the same object a second time.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    const void* data() const { return absent_ ? nullptr : bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
    cf::TypeRef object_ = nullptr;
    bool absent_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The environment variable and the support folder are in place before the plug-in is loaded,
    // so its paths lead into the temporary folder from the start.
    const auto& root = fuzz::temporaryFolder("plug-in");
    ::setenv(SystemPaths::environmentName, root.c_str(), 1);
    std::filesystem::create_directories(root / "Library" / "Application Support" / "Kavri");
    hostClock = new SimulatedHostClock(root / "host-clock", HostClock::TimeBase{125, 3}, 1'000'000);
    const auto module = root / "KavriAudioDriver.driver";
    // The driver is loaded from a copy inside the temporary folder, not from the build's own
    // bundle.
    std::filesystem::copy(KAVRI_AUDIO_DRIVER_BUNDLE, module, std::filesystem::copy_options::recursive);
    host = new AudioPlugInHost(module / "Contents" / "MacOS" / "KavriAudioDriver");
    if (host->initialize() != 0) fuzz::fail("the plug-in did not initialise");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& table = host->table();
    const auto driver = host->driver();
    fuzz::Cursor cursor(data, size);
    for (int call = 0; call < 16 && !cursor.empty(); ++call) {
        auto operation = cursor.byte();
        // Small IDs, 0 to 15, make a hit on an existing object likely while still trying unknown
        // ones.
        AudioObjectID object = cursor.byte() % 16;
        auto pick = cursor.byte();
        // The table holds 67 selectors, so picks 0 to 133 cover it twice (70 gives entry 3, the
        // name) and 134 to 255 read an arbitrary selector.
        std::uint32_t selector = static_cast<std::size_t>(pick) < 2 * selectors.size() ? selectors[pick % selectors.size()] : cursor.u32();
        auto scopeByte = cursor.byte();
        // 252 is a multiple of the four scopes, so they come up equally often; the last four byte
        // values read an arbitrary scope.
        std::uint32_t scope = scopeByte < 252 ? scopes[scopeByte % scopes.size()] : cursor.u32();
        // The same byte also picks the operation: 0x83 is 131, and 131 % 5 = 1 asks whether the
        // property is settable, with an element from the input.
        std::uint32_t element = (operation & 0x80) != 0 ? cursor.u32() : 0;
        AudioPropertyAddress address{selector, scope, element};
        // Built for all operations, even those that take no qualifier, and kept until the call
        // returns so its object stays alive.
        Slot qualifier(cursor, takesObjects(selector));
        switch (operation % 5) {
            case 0: table.hasProperty(driver, object, 0, &address); break;
            case 1: {
                PlugInBoolean settable = 0;
                table.isPropertySettable(driver, object, 0, &address, &settable);
                break;
            }
            case 2: {
                std::uint32_t answer = 0;
                table.getPropertyDataSize(driver, object, 0, &address, qualifier.size(), qualifier.data(), &answer);
                break;
            }
            case 3: {
                std::uint32_t capacity = cursor.byte() % 128;
                // The 64 extra bytes are a guard the plug-in isn't told about; filling them with a
                // known value makes a write past capacity show.
                std::vector<std::uint8_t> out(capacity + 64, 0xA5);
                std::uint32_t written = 0;
                auto status = table.getPropertyData(driver, object, 0, &address, qualifier.size(), qualifier.data(),
                                                    capacity, &written, out.data());
                if (status != AudioStatus::ok) break;
                KAVRI_FUZZ_CHECK(written <= capacity);
                // Nothing past the space the caller gave may change.
                for (std::size_t index = capacity; index < out.size(); ++index) KAVRI_FUZZ_CHECK(out[index] == 0xA5);
                // A successful read hands over a reference this side owns; without the release,
                // long runs would pile up objects.
                if (answersObject(selector) && written >= sizeof(cf::TypeRef)) {
                    cf::TypeRef answer = nullptr;
                    std::memcpy(&answer, out.data(), sizeof answer);
                    if (answer != nullptr) cf::release(answer);
                }
                break;
            }
            default: {
                // Lives to the end of this case, so a plug-in that keeps the object has to retain
                // it.
                Slot value(cursor, takesObjects(selector));
                table.setPropertyData(driver, object, 0, &address, qualifier.size(), qualifier.data(), value.size(),
                                      value.data());
                break;
            }
        }
    }
    return 0;
}
