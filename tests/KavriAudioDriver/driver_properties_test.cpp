/*
 * Drives an audio plug-in through its function table, as the host would, and pins how its twelve
 * objects answer property calls. A static table of expected answers feeds one test that walks the
 * objects by selector. The tests after it take what a row cannot express: scopes, short buffers,
 * struct contents, qualifiers, refused input and the notices a set sends. Thin wrappers in the
 * fixture class make the calls, and host_ reads values back and records notifications and stored
 * settings. Sets change the plug-in's state, so within a test the order of calls matters, and the
 * notification counts are running totals until they are cleared.
 */
#include "tests/KavriAudioDriver/plug_in_fixture.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace kavri {
namespace {

using P = AudioProperty;
using Value = std::variant<std::monostate, std::uint32_t, std::string, double, std::vector<std::uint32_t>>;
using List = std::vector<std::uint32_t>;

// One expected answer. The size is what the size query reports, so for a list it is four bytes per
// id: the device's List{4, 5, 6, 7} goes with 16. The alternative held by the value also decides
// which read the test uses, so a number must be written with the right type, 1u for a 32-bit word
// and 48000.0 for a double.
struct Row {
    AudioObjectID object;
    std::uint32_t selector;
    bool settable;
    std::uint32_t size;
    Value value;  // monostate: checked in a test of its own
};

// Takes the bytes from the highest down, so 0x50437374 gives "PCst". The braces build the string
// from a list of four characters, so a zero byte stays in the text instead of ending it. It is
// used for trace messages.
std::string fourCCText(std::uint32_t code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

// The table is built on the first call and shared by reference afterwards. An empty {} holds
// monostate, the first alternative, so for such a row the presence, settable flag and size are
// still checked but no value is read. Objects 8 to 12 have shorter sets of rows than their
// counterparts among 4 to 7. Rows have no scope column, so properties that depend on the scope are
// tested elsewhere.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // plug-in
        {1, P::baseClass, false, 4, AudioClass::object},
        {1, P::objectClass, false, 4, AudioClass::plugIn},
        {1, P::owner, false, 4, AudioObject::unknown},
        {1, P::manufacturer, false, 8, std::string("Apple Inc.")},
        {1, P::ownedObjects, false, 8, List{2, 3}},
        {1, P::boxList, false, 4, List{2}},
        {1, P::translateUIDToBox, false, 4, {}},
        {1, P::devices, false, 4, List{3}},
        {1, P::translateUIDToDevice, false, 4, {}},
        {1, P::resourceBundle, false, 8, std::string("")},
        {1, P::customPropertyInfoList, false, 12, {}},
        {1, fourCC("PCst"), true, 8, {}},
        // box
        {2, P::baseClass, false, 4, AudioClass::object},
        {2, P::objectClass, false, 4, AudioClass::box},
        {2, P::owner, false, 4, 1u},
        {2, P::name, true, 8, std::string("Kavri Microphone")},
        {2, P::modelName, false, 8, std::string("Null Model")},
        {2, P::manufacturer, false, 8, std::string("Apple Inc.")},
        {2, P::ownedObjects, false, 0, List{}},
        {2, P::identify, true, 4, 0u},
        {2, P::serialNumber, false, 8, std::string("00000001")},
        {2, P::firmwareVersion, false, 8, std::string("1.0")},
        {2, P::boxUID, false, 8, std::string("KavriMicrophoneBox")},
        {2, P::transportType, false, 4, AudioTransport::virtualDevice},
        {2, P::hasAudio, false, 4, 1u},
        {2, P::hasVideo, false, 4, 0u},
        {2, P::hasMIDI, false, 4, 0u},
        {2, P::isProtected, false, 4, 0u},
        {2, P::acquired, true, 4, 1u},
        {2, P::acquisitionFailed, false, 4, 0u},
        {2, P::boxDeviceList, false, 4, List{3}},
        // device
        {3, P::baseClass, false, 4, AudioClass::object},
        {3, P::objectClass, false, 4, AudioClass::device},
        {3, P::owner, false, 4, 1u},
        {3, P::name, false, 8, std::string("Kavri Microphone")},
        {3, P::manufacturer, false, 8, std::string("Kavri")},
        {3, P::ownedObjects, false, 16, List{4, 5, 6, 7}},
        {3, P::elementName, false, 8, std::string("MasterElementName")},
        {3, P::deviceUID, false, 8, std::string("KavriMicrophone-orbitlane")},
        {3, P::modelUID, false, 8, std::string("KavriMicrophoneModel")},
        {3, P::transportType, false, 4, AudioTransport::virtualDevice},
        {3, P::relatedDevices, false, 4, List{3}},
        {3, P::clockDomain, false, 4, 0u},
        {3, P::deviceIsAlive, false, 4, 1u},
        {3, P::deviceIsRunning, false, 4, 0u},
        {3, P::streams, false, 4, List{4}},
        {3, P::controlList, false, 12, List{5, 6, 7}},
        {3, P::nominalSampleRate, true, 8, 48000.0},
        {3, P::availableNominalSampleRates, false, 16, {}},
        {3, P::icon, false, 8, {}},
        {3, P::isHidden, false, 4, 0u},
        {3, P::zeroTimeStampPeriod, false, 4, 16384u},
        // streams
        {4, P::baseClass, false, 4, AudioClass::object},
        {4, P::objectClass, false, 4, AudioClass::stream},
        {4, P::owner, false, 4, 3u},
        {4, P::name, false, 8, std::string("Kavri Microphone")},
        {4, P::ownedObjects, false, 0, List{}},
        {4, P::isActive, true, 4, 1u},
        {4, P::direction, false, 4, 1u},
        {4, P::terminalType, false, 4, AudioTerminal::microphone},
        {4, P::startingChannel, false, 4, 1u},
        {4, P::latency, false, 4, 0u},
        {4, P::virtualFormat, true, 40, {}},
        {4, P::physicalFormat, true, 40, {}},
        {4, P::availableVirtualFormats, false, 112, {}},
        {4, P::availablePhysicalFormats, false, 112, {}},
        {8, P::name, false, 8, std::string("Kavri Microphone Output")},
        {8, P::isActive, true, 4, 0u},
        {8, P::direction, false, 4, 0u},
        {8, P::terminalType, false, 4, AudioTerminal::speaker},
        {8, P::owner, false, 4, 3u},
        // volumes
        {5, P::baseClass, false, 4, AudioClass::levelControl},
        {5, P::objectClass, false, 4, AudioClass::volumeControl},
        {5, P::owner, false, 4, 3u},
        {5, P::ownedObjects, false, 0, List{}},
        {5, P::controlScope, false, 4, AudioScope::input},
        {5, P::controlElement, false, 4, 0u},
        {5, P::scalarValue, true, 4, {}},
        {5, P::decibelValue, true, 4, {}},
        {5, P::decibelRange, false, 16, {}},
        {5, P::convertScalarToDecibels, false, 4, {}},
        {5, P::convertDecibelsToScalar, false, 4, {}},
        {9, P::controlScope, false, 4, AudioScope::output},
        {9, P::objectClass, false, 4, AudioClass::volumeControl},
        // mutes
        {6, P::baseClass, false, 4, AudioClass::booleanControl},
        {6, P::objectClass, false, 4, AudioClass::muteControl},
        {6, P::owner, false, 4, 3u},
        {6, P::ownedObjects, false, 0, List{}},
        {6, P::controlScope, false, 4, AudioScope::input},
        {6, P::controlElement, false, 4, 0u},
        {6, P::booleanValue, true, 4, 0u},
        {10, P::controlScope, false, 4, AudioScope::output},
        {10, P::booleanValue, true, 4, 0u},
        // selectors
        {7, P::baseClass, false, 4, AudioClass::selectorControl},
        {7, P::objectClass, false, 4, AudioClass::dataSourceControl},
        {7, P::owner, false, 4, 3u},
        {7, P::ownedObjects, false, 0, List{}},
        {7, P::controlScope, false, 4, AudioScope::input},
        {7, P::controlElement, false, 4, 0u},
        {7, P::currentItem, true, 4, 0u},
        {7, P::availableItems, false, 16, List{0, 1, 2, 3}},
        {7, P::itemName, false, 8, {}},
        {11, P::objectClass, false, 4, AudioClass::dataSourceControl},
        {11, P::controlScope, false, 4, AudioScope::output},
        {12, P::objectClass, false, 4, AudioClass::dataDestinationControl},
        {12, P::controlScope, false, 4, AudioScope::playThrough},
        {12, P::currentItem, true, 4, 0u},
    };
    return table;
}

// For tests that want a plug-in already running. A test that has to choose how the plug-in is
// loaded derives from PlugInTest directly and does the loading and initializing itself.
class PlugInPropertyTest : public PlugInTest {
protected:
    // The base set-up comes first, then start(), so a test body can use table_, driver_ and host_
    // at once.
    void SetUp() override {
        PlugInTest::SetUp();
        start();
    }

    // The address is taken by value so that callers can pass the result of address() directly and
    // still hand the table a pointer to it. The order of the last parameters differs from the
    // table's: here the buffer comes before the returned size, there after it. Left-out qualifier
    // arguments mean no qualifier.
    OSStatus get(AudioObjectID object, AudioPropertyAddress where, std::uint32_t dataSize, void* data,
                 std::uint32_t* size, std::uint32_t qualifierSize = 0, const void* qualifier = nullptr) {
        return table_->getPropertyData(driver_, object, 0, &where, qualifierSize, qualifier, dataSize, size, data);
    }
    // Uses the default scope and element of address() and sends no qualifier. A set that needs a
    // qualifier, such as the one for 'PCst', has to call the table itself.
    OSStatus set(AudioObjectID object, std::uint32_t selector, std::uint32_t dataSize, const void* data) {
        const auto where = address(selector);
        return table_->setPropertyData(driver_, object, 0, &where, 0, nullptr, dataSize, data);
    }
    std::uint32_t sizeOf(AudioObjectID object, AudioPropertyAddress where) {
        // Starts at a value no row expects, so a query that reports success without writing a size
        // still fails the caller's comparison.
        std::uint32_t size = 999;
        EXPECT_EQ(table_->getPropertyDataSize(driver_, object, 0, &where, 0, nullptr, &size), 0);
        return size;
    }
    float getFloat(AudioObjectID object, std::uint32_t selector) {
        // Scalars run from 0 to 1, so a scalar read that leaves the buffer untouched shows up as
        // -1.
        float value = -1;
        std::uint32_t size = 0;
        EXPECT_EQ(get(object, address(selector), sizeof value, &value, &size), 0);
        return value;
    }
    // Returns as many ids as the plug-in says it wrote, not as many as were asked for. The buffer
    // holds 32 words, so dataSize must not exceed 128. The filler 0xEEEEEEEE shows up in the
    // result if the reported size covers words that were not written. If the size itself is left
    // alone, 999 fails the multiple-of-four check.
    List list(AudioObjectID object, AudioPropertyAddress where, std::uint32_t dataSize) {
        std::vector<std::uint32_t> items(32, 0xEEEEEEEE);
        std::uint32_t size = 999;
        EXPECT_EQ(get(object, where, dataSize, items.data(), &size), 0);
        EXPECT_EQ(size % 4, 0u);
        items.resize(size / 4);
        return items;
    }
};

// For each row the four questions are put in the order a host would: does it exist, can it be set,
// how big is it, what is it. The checks are EXPECT, so one wrong row does not hide the rows after
// it.
TEST_F(PlugInPropertyTest, EveryPropertyOfEveryObject) {
    for (const Row& row : rows()) {
        SCOPED_TRACE("object " + std::to_string(row.object) + " '" + fourCCText(row.selector) + "'");
        const auto where = address(row.selector);
        EXPECT_TRUE(table_->hasProperty(driver_, row.object, 0, &where));
        // Any nonzero flag counts as settable, so starting at 7 makes a row that expects false
        // fail if the flag is not written.
        PlugInBoolean settable = 7;
        EXPECT_EQ(table_->isPropertySettable(driver_, row.object, 0, &where, &settable), 0);
        EXPECT_EQ(settable != 0, row.settable);
        std::uint32_t size = 999;
        cf::StringRef qualifier = cf::createString("q");
        // The custom property is the one selector here whose size query demands a qualifier, a
        // single 8-byte object reference. The others are asked with none.
        const bool needsText = row.selector == fourCC("PCst");
        EXPECT_EQ(table_->getPropertyDataSize(driver_, row.object, 0, &where, needsText ? 8 : 0,
                                              needsText ? &qualifier : nullptr, &size),
                  0);
        // The test owns the string it created in this round, so it is given back whether or not
        // this row used it.
        cf::release(qualifier);
        EXPECT_EQ(size, row.size);

        // The stored alternative picks the typed read. Monostate matches no branch and falls
        // through.
        if (const auto* number = std::get_if<std::uint32_t>(&row.value)) {
            EXPECT_EQ(host_->uint32(row.object, row.selector), *number);
        } else if (const auto* text = std::get_if<std::string>(&row.value)) {
            EXPECT_EQ(host_->text(row.object, row.selector), *text);
        } else if (const auto* real = std::get_if<double>(&row.value)) {
            EXPECT_EQ(host_->float64(row.object, row.selector), *real);
        } else if (const auto* items = std::get_if<List>(&row.value)) {
            // 128 bytes is the whole buffer of list(), far more than the longest list in the table
            // needs, so nothing is cut off here.
            EXPECT_EQ(list(row.object, where, 128), *items);
        }
    }
}

// Pins which error wins. An unknown object is reported before the selector is looked at, and a
// selector the object lacks gets a different code. hasProperty has no status to return and simply
// answers false.
TEST_F(PlugInPropertyTest, UnknownObjectsAndSelectors) {
    const auto name = address(P::name);
    const auto unknown = address(fourCC("zzzz"));
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    PlugInBoolean flag = 0;
    // Valid ids run from 1 to 12, so 0 and 13 are the nearest misses on either side and the last
    // is the largest id there is.
    for (const AudioObjectID object : {0u, 13u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(object);
        EXPECT_FALSE(table_->hasProperty(driver_, object, 0, &name));
        EXPECT_EQ(table_->isPropertySettable(driver_, object, 0, &name, &flag), AudioStatus::badObject);
        EXPECT_EQ(table_->getPropertyDataSize(driver_, object, 0, &name, 0, nullptr, &size), AudioStatus::badObject);
        EXPECT_EQ(get(object, name, 4, &value, &size), AudioStatus::badObject);
        EXPECT_EQ(set(object, P::name, 4, &value), AudioStatus::badObject);
    }
    for (AudioObjectID object = 1; object <= 12; ++object) {
        SCOPED_TRACE(object);
        EXPECT_FALSE(table_->hasProperty(driver_, object, 0, &unknown));
        EXPECT_EQ(table_->isPropertySettable(driver_, object, 0, &unknown, &flag), AudioStatus::unknownProperty);
        EXPECT_EQ(table_->getPropertyDataSize(driver_, object, 0, &unknown, 0, nullptr, &size),
                  AudioStatus::unknownProperty);
        EXPECT_EQ(get(object, unknown, 4, &value, &size), AudioStatus::unknownProperty);
        EXPECT_EQ(set(object, fourCC("zzzz"), 4, &value), AudioStatus::unknownProperty);
        // Known but not settable.
        EXPECT_EQ(set(object, P::owner, 4, &value), AudioStatus::unknownProperty);
        // From here on, pointers are missing. hasProperty answers false, the others
        // illegalOperation.
        EXPECT_FALSE(table_->hasProperty(driver_, object, 0, nullptr));
        EXPECT_EQ(table_->isPropertySettable(driver_, object, 0, &name, nullptr), AudioStatus::illegalOperation);
        EXPECT_EQ(table_->getPropertyDataSize(driver_, object, 0, nullptr, 0, nullptr, &size),
                  AudioStatus::illegalOperation);
        // Where a name exists it needs 8 bytes, yet with a 4-byte buffer the answer is
        // illegalOperation and not badPropertySize. The null check therefore comes before the size
        // check.
        EXPECT_EQ(get(object, name, 4, nullptr, &size), AudioStatus::illegalOperation);
        EXPECT_EQ(table_->getPropertyData(driver_, object, 0, &name, 0, nullptr, 4, nullptr, &value),
                  AudioStatus::illegalOperation);
        EXPECT_EQ(table_->setPropertyData(driver_, object, 0, nullptr, 0, nullptr, 4, &value),
                  AudioStatus::illegalOperation);
    }
}

// The device is object 3. Some of its properties exist in the input and output scopes but not in
// the global one, and its lists change with the scope.
TEST_F(PlugInPropertyTest, DeviceScopesAndElements) {
    // Gives a plain bool for the device, with element 0 unless a test names another.
    const auto has = [&](std::uint32_t selector, std::uint32_t scope, std::uint32_t element = 0) {
        const auto where = address(selector, scope, element);
        return table_->hasProperty(driver_, 3, 0, &where) != 0;
    };
    for (const std::uint32_t selector : {P::latency, P::safetyOffset, P::canBeDefaultDevice,
                                         P::canBeDefaultSystemDevice, P::preferredChannelsForStereo,
                                         P::preferredChannelLayout}) {
        SCOPED_TRACE(fourCCText(selector));
        EXPECT_TRUE(has(selector, AudioScope::input));
        EXPECT_TRUE(has(selector, AudioScope::output));
        EXPECT_FALSE(has(selector, AudioScope::global));
    }
    // Elements 0, 1 and 2 have a name, and 3 is the first that does not.
    for (std::uint32_t element = 0; element <= 2; ++element) EXPECT_TRUE(has(P::elementName, AudioScope::global, element));
    EXPECT_FALSE(has(P::elementName, AudioScope::global, 3));
    // For the device's name neither scope nor element matters: the output scope with element 9
    // still has it.
    EXPECT_TRUE(has(P::name, AudioScope::output, 9));

    cf::TypeRef name = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(get(3, address(P::elementName, AudioScope::global, 2), 8, &name, &size), 0);
    EXPECT_EQ(cf::asString(name)->text(), "RightElementName");
    // Reading is more lenient than asking. hasProperty refuses elements past 2, but a read for
    // element 7 succeeds and returns the text "unknown".
    ASSERT_EQ(get(3, address(P::elementName, AudioScope::global, 7), 8, &name, &size), 0);
    EXPECT_EQ(cf::asString(name)->text(), "unknown");

    // In the output scope the device owns nothing and has no streams, and the size query has to
    // agree with the read by reporting 0. Stream 8 names the device as its owner but is not in
    // these lists.
    EXPECT_EQ(list(3, address(P::ownedObjects, AudioScope::output), 64), List{});
    EXPECT_EQ(sizeOf(3, address(P::ownedObjects, AudioScope::output)), 0u);
    EXPECT_EQ(list(3, address(P::ownedObjects, AudioScope::input), 64), (List{4, 5, 6, 7}));
    // 12 bytes hold three of the four ids, and the read succeeds with the first three.
    EXPECT_EQ(list(3, address(P::ownedObjects, AudioScope::input), 12), (List{4, 5, 6}));
    EXPECT_EQ(list(3, address(P::streams, AudioScope::output), 64), List{});
    EXPECT_EQ(sizeOf(3, address(P::streams, AudioScope::output)), 0u);
    EXPECT_EQ(list(3, address(P::streams, AudioScope::input), 64), List{4});
}

// Two rules meet here. A single value needs its full size and is refused one byte short of it,
// while most lists are cut to whole entries and succeed, even with none.
TEST_F(PlugInPropertyTest, BufferRules) {
    // The scope is part of the row because the two channel preferences do not exist in the global
    // scope.
    struct SizeRow {
        AudioObjectID object;
        std::uint32_t selector;
        std::uint32_t scope;
        std::uint32_t needed;
    };
    // The channel layout's 52 bytes are three 4-byte words followed by two descriptions of 20
    // bytes each.
    const SizeRow sizeRows[] = {
        {1, P::objectClass, AudioScope::global, 4},          {2, P::acquired, AudioScope::global, 4},
        {3, P::name, AudioScope::global, 8},                 {3, P::icon, AudioScope::global, 8},
        {3, P::nominalSampleRate, AudioScope::global, 8},    {3, P::preferredChannelsForStereo, AudioScope::input, 8},
        {3, P::preferredChannelLayout, AudioScope::input, 52}, {4, P::virtualFormat, AudioScope::global, 40},
        {4, P::physicalFormat, AudioScope::global, 40},      {5, P::decibelRange, AudioScope::global, 16},
        {1, P::customPropertyInfoList, AudioScope::global, 12}, {5, P::scalarValue, AudioScope::global, 4},
        {5, P::convertScalarToDecibels, AudioScope::global, 4},
    };
    std::uint8_t buffer[128];
    for (const SizeRow& row : sizeRows) {
        SCOPED_TRACE("object " + std::to_string(row.object) + " '" + fourCCText(row.selector) + "'");
        // A refused read must leave the caller's size as it was, so the marker has to survive the
        // first call. The second call then replaces it with the exact size.
        std::uint32_t size = 12345;
        std::fill(std::begin(buffer), std::end(buffer), 0);
        EXPECT_EQ(get(row.object, address(row.selector, row.scope), row.needed - 1, buffer, &size),
                  AudioStatus::badPropertySize);
        EXPECT_EQ(size, 12345u);
        EXPECT_EQ(get(row.object, address(row.selector, row.scope), row.needed, buffer, &size), 0);
        EXPECT_EQ(size, row.needed);
        // Among the 8-byte rows, the sample rate is a double and the stereo channels are two
        // words. The rest are object references that now belong to the caller and have to be
        // released. Adding an 8-byte row that holds plain data means excluding it here too.
        if (row.needed == 8 && row.selector != P::nominalSampleRate && row.selector != P::preferredChannelsForStereo) {
            cf::TypeRef object;
            // Copied out because the byte buffer need not be aligned for a pointer.
            std::memcpy(&object, buffer, sizeof object);
            cf::release(object);
        }
    }

    // Lists give what fits.
    EXPECT_EQ(list(1, address(P::ownedObjects), 8), (List{2, 3}));
    EXPECT_EQ(list(1, address(P::ownedObjects), 4), (List{2}));
    EXPECT_EQ(list(1, address(P::ownedObjects), 3), List{});
    EXPECT_EQ(list(7, address(P::availableItems), 10), (List{0, 1}));

    std::uint32_t size = 0;
    AudioStreamRangedDescription formats[3];
    // A ranged description is 56 bytes, so 100 bytes have room for one (100 / 56 = 1) and the
    // reported size is 56. With the whole array, 168 bytes, both existing entries fit and the size
    // is 112.
    ASSERT_EQ(get(4, address(P::availableVirtualFormats), 100, formats, &size), 0);
    EXPECT_EQ(size, 56u);
    EXPECT_EQ(formats[0].format.channelsPerFrame, 2u);
    EXPECT_EQ(formats[0].sampleRateRange.minimum, 48000.0);
    ASSERT_EQ(get(4, address(P::availablePhysicalFormats), sizeof formats, formats, &size), 0);
    EXPECT_EQ(size, 112u);
    // One byte short of an entry gives none, still with success.
    ASSERT_EQ(get(4, address(P::availablePhysicalFormats), 55, formats, &size), 0);
    EXPECT_EQ(size, 0u);

    AudioValueRange range{};
    // The list of rates follows the same rule: its one range takes 16 bytes, so 8 give an empty
    // answer.
    ASSERT_EQ(get(3, address(P::availableNominalSampleRates), 8, &range, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(get(3, address(P::availableNominalSampleRates), 16, &range, &size), 0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(range.minimum, 48000.0);
    EXPECT_EQ(range.maximum, 48000.0);

    // The box's device list with the box acquired needs room for its one entry.
    std::uint32_t device = 0;
    EXPECT_EQ(get(2, address(P::boxDeviceList), 2, &device, &size), AudioStatus::badPropertySize);
}

TEST_F(PlugInPropertyTest, StructuredValues) {
    std::uint32_t size = 0;
    AudioStreamDescription format;
    ASSERT_EQ(get(4, address(P::virtualFormat), sizeof format, &format, &size), 0);
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.formatID, AudioStreamDescription::Format::linearPCM);
    // The sizes below hang together: two channels of 32 bits make 8 bytes per frame, and with one
    // frame per packet a packet is 8 bytes as well. Changing the channel count or sample width
    // means changing all of them.
    EXPECT_EQ(format.formatFlags, 9u);
    EXPECT_EQ(format.bytesPerPacket, 8u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    EXPECT_EQ(format.bytesPerFrame, 8u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);

    AudioStereoChannelLayout layout;
    ASSERT_EQ(get(3, address(P::preferredChannelLayout, AudioScope::input), sizeof layout, &layout, &size), 0);
    EXPECT_EQ(layout.tag, AudioStereoChannelLayout::useChannelDescriptions);
    EXPECT_EQ(layout.bitmap, 0u);
    EXPECT_EQ(layout.descriptionCount, 2u);
    EXPECT_EQ(layout.descriptions[0].label, AudioChannelLabel::left);
    EXPECT_EQ(layout.descriptions[1].label, AudioChannelLabel::right);

    std::uint32_t channels[2] = {};
    ASSERT_EQ(get(3, address(P::preferredChannelsForStereo, AudioScope::output), 8, channels, &size), 0);
    // Channels are counted from 1, in line with the stream's starting channel.
    EXPECT_EQ(channels[0], 1u);
    EXPECT_EQ(channels[1], 2u);

    AudioValueRange decibels{};
    // These ends also fix the volume curve: scalar 0 is -96 dB and scalar 1 is 6 dB, a span of
    // 102.
    ASSERT_EQ(get(9, address(P::decibelRange), sizeof decibels, &decibels, &size), 0);
    EXPECT_EQ(decibels.minimum, -96.0);
    EXPECT_EQ(decibels.maximum, 6.0);

    CustomPropertyInfo info;
    // The list has a single entry. Its qualifier type is a property list, which is why a number is
    // accepted as the qualifier for 'PCst'.
    ASSERT_EQ(get(1, address(P::customPropertyInfoList), sizeof info, &info, &size), 0);
    EXPECT_EQ(info.selector, fourCC("PCst"));
    EXPECT_EQ(info.propertyDataType, CustomPropertyDataType::string);
    EXPECT_EQ(info.qualifierDataType, CustomPropertyDataType::propertyList);
}

// Leaves a recognisable pattern in the stack below the caller, where the plug-in's frames go.
[[gnu::noinline]] void dirtyStack() {
    // Volatile keeps the writes from being dropped as dead stores, and keeping the function out of
    // line gives the array a frame of its own that is free again on return.
    volatile unsigned char junk[64 * 1024];
    for (auto& byte : junk) byte = 0xAB;
}

// Every byte of a format answer is the plug-in's own, the last word of each description too:
// no stack memory leaves the audio server.
TEST_F(PlugInPropertyTest, FormatAnswersCarryNoLeftoverBytes) {
    for (const AudioObjectID stream : {AudioObjectID{4}, AudioObjectID{8}}) {
        for (const std::uint32_t selector :
             {P::availableVirtualFormats, P::availablePhysicalFormats, P::virtualFormat, P::physicalFormat}) {
            SCOPED_TRACE(std::to_string(stream) + " '" + fourCCText(selector) + "'");
            std::uint8_t bytes[2 * sizeof(AudioStreamRangedDescription)];
            // A different filler from the one on the stack, so in a failure 0xCD means the plug-in
            // did not write the byte and 0xAB means it copied stale stack memory.
            std::memset(bytes, 0xCD, sizeof bytes);
            std::uint32_t size = 0;
            // Has to come right before the read, as other calls in between could overwrite the
            // pattern.
            dirtyStack();
            ASSERT_EQ(get(stream, address(selector), sizeof bytes, bytes, &size), 0);
            const bool ranged = selector == P::availableVirtualFormats || selector == P::availablePhysicalFormats;
            // The lists hold two 56-byte entries and the single formats one of 40 bytes, so the
            // loop below runs twice or once.
            const std::size_t entry = ranged ? sizeof(AudioStreamRangedDescription) : sizeof(AudioStreamDescription);
            ASSERT_EQ(size, ranged ? 2 * entry : entry);
            for (std::size_t at = 0; at < size; at += entry) {
                std::uint32_t reserved = 1;
                // The last word of a description starts at 36, after an 8-byte sample rate and
                // seven 4-byte words. In a ranged entry the description comes first, so the same
                // offset works there: 36 and 56 + 36 = 92. Starting the variable at 1 keeps the
                // check from passing by default.
                std::memcpy(&reserved, bytes + at + 36, sizeof reserved);
                EXPECT_EQ(reserved, 0u) << "entry at " << at;
            }
        }
    }
}

TEST_F(PlugInPropertyTest, TranslatesUIDs) {
    struct UIDRow {
        std::uint32_t selector;
        const char* uid;
        AudioObjectID expected;
    };
    // The comparison is case-sensitive, and each selector knows the UIDs of its own kind alone:
    // the box's UID does not find a device, nor the device's a box. No match is a successful call
    // that answers 0.
    const UIDRow uidRows[] = {
        {P::translateUIDToDevice, "KavriMicrophone-orbitlane", 3},
        {P::translateUIDToDevice, "kavrimicrophone-orbitlane", 0},
        {P::translateUIDToDevice, "KavriMicrophoneBox", 0},
        {P::translateUIDToBox, "KavriMicrophoneBox", 2},
        {P::translateUIDToBox, "KavriMicrophone-orbitlane", 0},
    };
    for (const UIDRow& row : uidRows) {
        SCOPED_TRACE(row.uid);
        cf::StringRef uid = cf::createString(row.uid);
        AudioObjectID object = 99;
        std::uint32_t size = 0;
        // The qualifier is a pointer to the string reference, so its size is the 8 bytes of a
        // reference and not the length of the text.
        EXPECT_EQ(get(1, address(row.selector), 4, &object, &size, 8, &uid), 0);
        EXPECT_EQ(object, row.expected);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(get(1, address(row.selector), 4, &object, &size, 4, &uid), AudioStatus::badPropertySize);
        EXPECT_EQ(get(1, address(row.selector), 3, &object, &size, 8, &uid), AudioStatus::badPropertySize);
        // The plug-in borrows the qualifier. After one good call and two refused ones, the test's
        // reference must still be the sole one.
        EXPECT_EQ(cf::retainCount(uid), 1);
        cf::release(uid);
    }
    // A qualifier that is not a text names nothing.
    cf::TypeRef number = cf::createNumber(3);
    AudioObjectID object = 99;
    std::uint32_t size = 0;
    EXPECT_EQ(get(1, address(P::translateUIDToDevice), 4, &object, &size, 8, &number), 0);
    EXPECT_EQ(object, 0u);
    cf::release(number);
}

TEST_F(PlugInPropertyTest, DeviceIconFromTheBundle) {
    cf::TypeRef icon = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(get(3, address(P::icon), 8, &icon, &size), 0);
    EXPECT_EQ(size, 8u);
    cf::URLRef url = cf::asURL(icon);
    // A null here means the answer was not a URL, and the test has to stop before the path is
    // read.
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::filesystem::path(url->path), root_ / "KavriAudioDriver.driver/Contents/Resources/DeviceIcon.icns");
    // The read hands over one reference. The url is the same object as icon under another type, so
    // releasing icon once is enough.
    EXPECT_EQ(cf::retainCount(url), 1);
    cf::release(icon);
}

TEST_F(PlugInTest, DeviceIconOutsideABundleIsUnspecified) {
    // The load has to be chosen before the plug-in is initialized, so this test does by hand what
    // the derived fixture would already have done.
    load(false);
    ASSERT_EQ(host_->initialize(), 0);
    cf::TypeRef icon = nullptr;
    std::uint32_t size = 77;
    const auto where = address(P::icon);
    EXPECT_EQ(table_->getPropertyData(driver_, 3, 0, &where, 0, nullptr, 8, &size, &icon), AudioStatus::unspecified);
    // As with other refused reads, the size is left as it was.
    EXPECT_EQ(size, 77u);
}

TEST_F(PlugInPropertyTest, VolumeSetsClampAndNotifyOnChange) {
    const float two = 2.0f;
    // Clamped to 1, which still counts as a change. Scalar and decibels are two views of one
    // level, so a single notice names both addresses whichever of them was set.
    ASSERT_EQ(set(5, P::scalarValue, 4, &two), 0);
    EXPECT_EQ(getFloat(5, P::scalarValue), 1.0f);
    auto notes = host_->notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].object, 5u);
    ASSERT_EQ(notes[0].addresses.size(), 2u);
    EXPECT_EQ(notes[0].addresses[0].selector, P::scalarValue);
    EXPECT_EQ(notes[0].addresses[1].selector, P::decibelValue);
    EXPECT_EQ(notes[0].addresses[0].scope, AudioScope::global);
    const float one = 1.0f;
    // The stored level is already 1, so the set succeeds without a further notice and the total
    // stays at one.
    ASSERT_EQ(set(5, P::scalarValue, 4, &one), 0);
    EXPECT_EQ(host_->notifications().size(), 1u);

    const float decibels = -70.5f;
    ASSERT_EQ(set(9, P::decibelValue, 4, &decibels), 0);
    EXPECT_EQ(getFloat(9, P::scalarValue), 0.5f);
    EXPECT_EQ(getFloat(9, P::decibelValue), -70.5f);
    EXPECT_EQ(getFloat(5, P::scalarValue), 1.0f);  // the input volume is its own
    EXPECT_EQ(host_->notifications().size(), 2u);
    // A set wants the exact size: a buffer that is too large is refused as well, whereas reads
    // accept extra room.
    EXPECT_EQ(set(5, P::scalarValue, 8, &two), AudioStatus::badPropertySize);
    EXPECT_EQ(set(5, P::scalarValue, 4, nullptr), AudioStatus::illegalOperation);
}

TEST_F(PlugInPropertyTest, VolumeRefusesNaN) {
    const float half = 0.5f;
    ASSERT_EQ(set(5, P::scalarValue, 4, &half), 0);
    // The set above may have sent a notice, so the count taken here is the baseline for the
    // refusals.
    const std::size_t notes = host_->notifications().size();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::uint32_t selector : {P::scalarValue, P::decibelValue}) {
        SCOPED_TRACE(fourCCText(selector));
        // NaN is unequal to itself. Had the first round stored it, a test for change would see one
        // on every later set, so the refusal is tried twice before the level and the count are
        // checked.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(set(5, selector, 4, &nan), AudioStatus::illegalOperation);
        }
        EXPECT_EQ(getFloat(5, P::scalarValue), 0.5f);
        EXPECT_EQ(host_->notifications().size(), notes);
    }
    // Infinities are numbers: they clamp to the ends.
    const float infinity = std::numeric_limits<float>::infinity();
    ASSERT_EQ(set(5, P::scalarValue, 4, &infinity), 0);
    EXPECT_EQ(getFloat(5, P::scalarValue), 1.0f);
    const float minusInfinity = -infinity;
    ASSERT_EQ(set(5, P::decibelValue, 4, &minusInfinity), 0);
    EXPECT_EQ(getFloat(5, P::scalarValue), 0.0f);
}

// The buffer carries the input in and the result out, so the value is overwritten by the read. The
// control's own level plays no part in the expected results.
TEST_F(PlugInPropertyTest, VolumeConversionsInPlace) {
    struct ConversionRow {
        std::uint32_t selector;
        float in;
        float out;
    };
    // Inputs are clamped first: 1.5 counts as 1 and gives 6, and -120 dB counts as -96 and gives
    // 0. The curve is a square, not a line: 0.5 squared is 0.25, a quarter of the 102 dB span is
    // 25.5, and -96 + 25.5 = -70.5. The way back takes the square root.
    const ConversionRow conversions[] = {
        {P::convertScalarToDecibels, 1.5f, 6.0f},    {P::convertScalarToDecibels, 0.0f, -96.0f},
        {P::convertScalarToDecibels, 0.5f, -70.5f},  {P::convertScalarToDecibels, -3.0f, -96.0f},
        {P::convertDecibelsToScalar, -120.0f, 0.0f}, {P::convertDecibelsToScalar, -70.5f, 0.5f},
        {P::convertDecibelsToScalar, 20.0f, 1.0f},
    };
    for (const ConversionRow& row : conversions) {
        SCOPED_TRACE(std::to_string(row.in) + " " + fourCCText(row.selector));
        float value = row.in;
        std::uint32_t size = 0;
        ASSERT_EQ(get(5, address(row.selector), sizeof value, &value, &size), 0);
        EXPECT_FLOAT_EQ(value, row.out);
    }
    float value = 0.0f;
    std::uint32_t size = 0;
    // 0 dB lies 96 of 102 up the span, and the square root of 0.941176 is 0.970143. A linear curve
    // would give 0.941.
    ASSERT_EQ(get(9, address(P::convertDecibelsToScalar), sizeof value, &value, &size), 0);
    EXPECT_NEAR(value, 0.97014f, 1e-5f);
}

// The format is settable in name, but the sets tried here succeed just for the format already in
// use. The two refusals differ: a wrong channel count is an unsupported format, a wrong rate an
// illegal operation.
TEST_F(PlugInPropertyTest, StreamFormatSets) {
    AudioStreamDescription format;
    std::uint32_t size = 0;
    ASSERT_EQ(get(4, address(P::virtualFormat), sizeof format, &format, &size), 0);
    // Starts from the plug-in's own answer and alters one field, so the status can be traced to
    // that field.
    AudioStreamDescription mono = format;
    mono.channelsPerFrame = 1;
    EXPECT_EQ(set(4, P::virtualFormat, sizeof mono, &mono), AudioStatus::unsupportedFormat);
    AudioStreamDescription slower = format;
    slower.sampleRate = 44100;
    EXPECT_EQ(set(8, P::physicalFormat, sizeof slower, &slower), AudioStatus::illegalOperation);
    EXPECT_EQ(set(4, P::physicalFormat, sizeof format, &format), 0);
    // Covers the fields up to the last word, but a set needs all 40 bytes.
    EXPECT_EQ(set(4, P::virtualFormat, 36, &format), AudioStatus::badPropertySize);
    EXPECT_TRUE(host_->notifications().empty());

    double rate = 48000;
    EXPECT_EQ(set(3, P::nominalSampleRate, 8, &rate), 0);
    rate = 44100;
    EXPECT_EQ(set(3, P::nominalSampleRate, 8, &rate), AudioStatus::illegalOperation);
    // The rate is also one that is refused for its value, so this answer shows the size is checked
    // first.
    EXPECT_EQ(set(3, P::nominalSampleRate, 4, &rate), AudioStatus::badPropertySize);
    EXPECT_TRUE(host_->notifications().empty());

    const std::uint32_t inactive = 0;
    // The stream starts active, so the first set is a change and sends a notice. The second stores
    // the same value and sends none, which leaves one in total.
    EXPECT_EQ(set(4, P::isActive, 4, &inactive), 0);
    EXPECT_EQ(host_->uint32(4, P::isActive), 0u);
    EXPECT_EQ(set(4, P::isActive, 4, &inactive), 0);
    const auto notes = host_->notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].object, 4u);
    EXPECT_EQ(notes[0].addresses[0].selector, P::isActive);
}

TEST_F(PlugInPropertyTest, SelectorAndMuteSets) {
    // Items run from 0 to 3, so 4 is the first one out of range. It is refused rather than
    // clamped, unlike a volume.
    const std::uint32_t four = 4;
    EXPECT_EQ(set(7, P::currentItem, 4, &four), AudioStatus::illegalOperation);
    EXPECT_EQ(host_->uint32(7, P::currentItem), 0u);
    const std::uint32_t three = 3;
    ASSERT_EQ(set(7, P::currentItem, 4, &three), 0);
    EXPECT_EQ(host_->uint32(7, P::currentItem), 3u);
    // The selectors keep their items apart: setting 7 leaves 11 at its start value.
    EXPECT_EQ(host_->uint32(11, P::currentItem), 0u);
    ASSERT_EQ(host_->notifications().size(), 1u);
    EXPECT_EQ(host_->notifications()[0].object, 7u);
    EXPECT_EQ(host_->notifications()[0].addresses[0].selector, P::currentItem);
    EXPECT_EQ(set(12, P::currentItem, 4, &three), 0);
    EXPECT_EQ(host_->notifications().size(), 2u);

    // Any nonzero value means muted and is stored as 1. Setting 9 again compares as 1 against 1,
    // so no notice follows, and the total is the two from the selectors plus one.
    const std::uint32_t on = 9;
    ASSERT_EQ(set(10, P::booleanValue, 4, &on), 0);
    EXPECT_EQ(host_->uint32(10, P::booleanValue), 1u);
    EXPECT_EQ(host_->uint32(6, P::booleanValue), 0u);
    EXPECT_EQ(set(10, P::booleanValue, 4, &on), 0);
    EXPECT_EQ(host_->notifications().size(), 3u);
}

TEST_F(PlugInPropertyTest, ItemNames) {
    std::uint32_t item = 3;
    cf::TypeRef name = nullptr;
    std::uint32_t size = 0;
    // The item is passed in the qualifier as a 4-byte word, and the text comes back as a new
    // reference that the caller releases.
    ASSERT_EQ(get(12, address(P::itemName), 8, &name, &size, 4, &item), 0);
    EXPECT_EQ(cf::asString(name)->text(), "Data Source Item 3");
    EXPECT_EQ(cf::retainCount(name), 1);
    cf::release(name);
    item = 4;
    EXPECT_EQ(get(7, address(P::itemName), 8, &name, &size, 4, &item), AudioStatus::illegalOperation);
    item = 1;
    // The qualifier must be exactly one word, so 8 bytes are refused even though the item is
    // valid. In the next line the qualifier is right and the room for the reference is one byte
    // short.
    EXPECT_EQ(get(7, address(P::itemName), 8, &name, &size, 8, &item), AudioStatus::badPropertySize);
    EXPECT_EQ(get(7, address(P::itemName), 7, &name, &size, 4, &item), AudioStatus::badPropertySize);
}

TEST_F(PlugInPropertyTest, BoxAcquisitionIsStoredAndNotified) {
    const std::uint32_t off = 0;
    ASSERT_EQ(set(2, P::acquired, 4, &off), 0);
    // The notices may arrive after the set has returned, so the test waits for both before it
    // looks at the stored setting and the lists.
    ASSERT_TRUE(host_->waitForNotifications(2, 10));
    ASSERT_NE(cf::asBoolean(host_->stored("box acquired")), nullptr);
    EXPECT_FALSE(cf::asBoolean(host_->stored("box acquired"))->value);
    // With the box released, the device drops out of the plug-in's lists and the box's own, and
    // the sizes shrink to match. The box's list is then an empty success instead of a size error.
    EXPECT_EQ(list(1, address(P::ownedObjects), 64), List{2});
    EXPECT_EQ(list(1, address(P::devices), 64), List{});
    EXPECT_EQ(list(2, address(P::boxDeviceList), 64), List{});
    EXPECT_EQ(sizeOf(2, address(P::boxDeviceList)), 0u);
    EXPECT_EQ(sizeOf(1, address(P::ownedObjects)), 4u);
    // The device still answers by its id.
    EXPECT_EQ(host_->text(3, P::name), "Kavri Microphone");
    // The next wait counts to two again, so the notices from the release have to be gone or it
    // would be satisfied at once.
    host_->clearNotifications();

    // Nonzero again means yes, and it reads back as 1.
    const std::uint32_t five = 5;
    ASSERT_EQ(set(2, P::acquired, 4, &five), 0);
    ASSERT_TRUE(host_->waitForNotifications(2, 10));
    ASSERT_NE(cf::asBoolean(host_->stored("box acquired")), nullptr);
    EXPECT_TRUE(cf::asBoolean(host_->stored("box acquired"))->value);
    EXPECT_EQ(host_->uint32(2, P::acquired), 1u);
    const auto notes = host_->notifications();
    ASSERT_EQ(notes.size(), 2u);
    // The box reports first, with its state and its device list in one notice. The plug-in follows
    // with its own device list.
    EXPECT_EQ(notes[0].object, 2u);
    ASSERT_EQ(notes[0].addresses.size(), 2u);
    EXPECT_EQ(notes[0].addresses[0].selector, P::acquired);
    EXPECT_EQ(notes[0].addresses[1].selector, P::boxDeviceList);
    EXPECT_EQ(notes[1].object, 1u);
    ASSERT_EQ(notes[1].addresses.size(), 1u);
    EXPECT_EQ(notes[1].addresses[0].selector, P::devices);

    // No change, no notice.
    host_->clearNotifications();
    ASSERT_EQ(set(2, P::acquired, 4, &five), 0);
    EXPECT_TRUE(host_->notifications().empty());
    EXPECT_EQ(set(2, P::acquired, 2, &five), AudioStatus::badPropertySize);
}

TEST_F(PlugInPropertyTest, BoxIdentifyAndName) {
    const std::uint64_t wide = 1;
    EXPECT_EQ(set(2, P::identify, 8, &wide), AudioStatus::badPropertySize);
    EXPECT_TRUE(host_->notifications().empty());

    // Passed by pointer to the reference, like the text qualifiers. Releasing it afterwards drops
    // the test's share, and the name must still read back.
    cf::StringRef renamed = cf::createString("Studio");
    ASSERT_EQ(set(2, P::name, 8, &renamed), 0);
    EXPECT_EQ(cf::retainCount(renamed), 2);  // the plug-in keeps one
    cf::release(renamed);
    EXPECT_EQ(host_->text(2, P::name), "Studio");
    // A separate string with equal text. Unlike volume, mute or selector sets, setting the name
    // does not compare with what is stored.
    cf::StringRef same = cf::createString("Studio");
    ASSERT_EQ(set(2, P::name, 8, &same), 0);
    cf::release(same);
    EXPECT_EQ(host_->notifications().size(), 2u);  // on every set
    EXPECT_EQ(set(2, P::name, 4, &same), AudioStatus::badPropertySize);
    EXPECT_EQ(set(2, P::name, 8, nullptr), AudioStatus::illegalOperation);
}

TEST_F(PlugInPropertyTest, CustomProperty) {
    // A number rather than a text, as this qualifier may be any property list.
    cf::TypeRef qualifier = cf::createNumber(1);
    cf::TypeRef answer = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(get(1, address(fourCC("PCst")), 8, &answer, &size, 8, &qualifier), 0);
    EXPECT_EQ(cf::asString(answer)->text(), "KavriAudio PlugIn Custom Property");
    EXPECT_EQ(get(1, address(fourCC("PCst")), 8, &answer, &size, 4, &qualifier), AudioStatus::badPropertySize);
    const auto where = address(fourCC("PCst"));
    // The size query needs the qualifier too, and without one it is refused like a wrong-sized
    // one.
    EXPECT_EQ(table_->getPropertyDataSize(driver_, 1, 0, &where, 0, nullptr, &size), AudioStatus::badPropertySize);
    // The set accepts the value and succeeds but sends no notice, which the empty list below
    // confirms. The value must still be 8 bytes long.
    EXPECT_EQ(table_->setPropertyData(driver_, 1, 0, &where, 8, &qualifier, 8, &qualifier), 0);
    EXPECT_EQ(table_->setPropertyData(driver_, 1, 0, &where, 8, &qualifier, 4, &qualifier),
              AudioStatus::badPropertySize);
    EXPECT_TRUE(host_->notifications().empty());
    cf::release(qualifier);
}

}  // namespace
}  // namespace kavri
