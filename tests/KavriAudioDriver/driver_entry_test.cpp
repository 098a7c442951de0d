/*
 * Checks the driver's entry points as a host sees them: the factory, reference counting, refusal
 * of foreign references, device management and the module's exported symbols. Calls go through the
 * driver's function table, mostly with the driver reference the fixture obtained on loading. Tests
 * of the reference count start from load(), which leaves exactly one reference, while those that
 * address the driver's objects go on to start() or initialize(). Two tests stand apart: one checks
 * number conversion by itself, the other inspects the built module with nm.
 */
#include "tests/KavriAudioDriver/plug_in_fixture.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

namespace kavri {
namespace {

// Matches neither the plug-in type nor an interface the driver knows, so the factory and
// queryInterface must both turn it down.
constexpr cf::UUIDBytes otherUUID{{0x12, 0x34, 0x56, 0x78, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}};

// The driver interface identifier is refused here although queryInterface accepts it: the factory
// is asked for a plug-in type, not an interface. A null type gives null as well.
TEST_F(PlugInTest, FactoryAnswersOnlyThePlugInType) {
    load();
    cf::UUIDRef type = cf::createUUID(DriverUUID::plugInType);
    cf::UUIDRef other = cf::createUUID(otherUUID);
    cf::UUIDRef driverInterface = cf::createUUID(DriverUUID::driverInterface);
    EXPECT_EQ(host_->factory()(nullptr, type), static_cast<void*>(driver_));
    EXPECT_EQ(host_->factory()(nullptr, other), nullptr);
    EXPECT_EQ(host_->factory()(nullptr, driverInterface), nullptr);
    EXPECT_EQ(host_->factory()(nullptr, nullptr), nullptr);
    cf::release(type);
    cf::release(other);
    cf::release(driverInterface);
    // The factory counts no reference: the host's one query made the only one.
    EXPECT_EQ(table_->addRef(driver_), 2u);
}

// The count runs 1 after loading, 3 after two successful queries and 2 after the release. The two
// failed queries must leave it at 2, which the last addRef shows by answering 3.
TEST_F(PlugInTest, QueryInterfaceCountsKnownInterfacesOnly) {
    load();  // the host queried the driver interface once
    void* out = nullptr;
    EXPECT_EQ(table_->queryInterface(driver_, DriverUUID::unknownInterface, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(driver_));
    out = nullptr;
    EXPECT_EQ(table_->queryInterface(driver_, DriverUUID::driverInterface, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(driver_));
    EXPECT_EQ(table_->release(driver_), 2u);

    // Seeded with an address that is neither null nor the driver, so a refused query that writes
    // anything to the result is noticed.
    void* untouched = &out;
    EXPECT_EQ(table_->queryInterface(driver_, otherUUID, &untouched), AudioStatus::noInterface);
    EXPECT_EQ(untouched, static_cast<void*>(&out));
    EXPECT_EQ(table_->queryInterface(driver_, DriverUUID::driverInterface, nullptr), AudioStatus::illegalOperation);
    EXPECT_EQ(table_->addRef(driver_), 3u);
}

// A surplus release must answer 0 again instead of wrapping the unsigned count. The driver still
// answers at zero, and the next addRef brings it back to 1.
TEST_F(PlugInTest, ReleaseStopsAtZero) {
    load();
    EXPECT_EQ(table_->release(driver_), 0u);
    EXPECT_EQ(table_->release(driver_), 0u);
    EXPECT_EQ(table_->addRef(driver_), 1u);
}

// A driver reference is a pointer to a table pointer. This one leads to the genuine table but sits
// at another address, so the driver must compare the reference itself, not the table it reaches.
TEST_F(PlugInTest, EveryOperationRefusesAnotherDriverReference) {
    start();
    DriverInterface* fakeTable = const_cast<DriverInterface*>(table_);
    DriverRef wrong = &fakeTable;
    const AudioPropertyAddress name = address(AudioProperty::name);
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    PlugInBoolean flag = 0;
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint64_t seed = 0;
    AudioObjectID device = 0;
    void* out = nullptr;
    float buffer[8] = {};
    // The same status is expected even from createDevice and destroyDevice, which answer
    // unsupportedOperation for the right reference, so the reference is checked first.
    const OSStatus bad = AudioStatus::badObject;
    EXPECT_EQ(table_->queryInterface(wrong, DriverUUID::driverInterface, &out), bad);
    // These two return a count, not a status, so 0 stands for the refusal; hasProperty below
    // likewise answers false.
    EXPECT_EQ(table_->addRef(wrong), 0u);
    EXPECT_EQ(table_->release(wrong), 0u);
    EXPECT_EQ(table_->initialize(wrong, host_->hostInterface()), bad);
    EXPECT_EQ(table_->createDevice(wrong, nullptr, nullptr, &device), bad);
    EXPECT_EQ(table_->destroyDevice(wrong, 3), bad);
    EXPECT_EQ(table_->addDeviceClient(wrong, 3, nullptr), bad);
    EXPECT_EQ(table_->removeDeviceClient(wrong, 3, nullptr), bad);
    EXPECT_EQ(table_->performDeviceConfigurationChange(wrong, 3, 48000, nullptr), bad);
    EXPECT_EQ(table_->abortDeviceConfigurationChange(wrong, 3, 48000, nullptr), bad);
    EXPECT_FALSE(table_->hasProperty(wrong, 3, 0, &name));
    EXPECT_EQ(table_->isPropertySettable(wrong, 3, 0, &name, &flag), bad);
    EXPECT_EQ(table_->getPropertyDataSize(wrong, 3, 0, &name, 0, nullptr, &size), bad);
    EXPECT_EQ(table_->getPropertyData(wrong, 3, 0, &name, 0, nullptr, 4, &size, &value), bad);
    EXPECT_EQ(table_->setPropertyData(wrong, 3, 0, &name, 0, nullptr, 4, &value), bad);
    EXPECT_EQ(table_->startIO(wrong, 3, 1), bad);
    EXPECT_EQ(table_->stopIO(wrong, 3, 1), bad);
    EXPECT_EQ(table_->getZeroTimeStamp(wrong, 3, 1, &sampleTime, &hostTime, &seed), bad);
    EXPECT_EQ(table_->willDoIOOperation(wrong, 3, 1, IOOperation::readInput, &flag, &flag), bad);
    EXPECT_EQ(table_->beginIOOperation(wrong, 3, 1, IOOperation::readInput, 2, nullptr), bad);
    EXPECT_EQ(table_->doIOOperation(wrong, 3, 4, 1, IOOperation::readInput, 2, nullptr, buffer, nullptr), bad);
    EXPECT_EQ(table_->endIOOperation(wrong, 3, 1, IOOperation::readInput, 2, nullptr), bad);
    // Refused startIO and stopIO calls must not announce a change of the running state, and
    // start() itself announces nothing.
    EXPECT_TRUE(host_->notifications().empty());
}

// The stored value decides whether the box begins as acquired. It counts as not acquired when it
// is false or a number whose integer value is 0; nothing stored, or a text, counts as acquired.
TEST_F(PlugInTest, StoredBoxAcquiredValues) {
    struct Row {
        const char* name;
        // A function instead of a value, so each row creates its object when its turn comes and
        // releases it within the same pass.
        cf::TypeRef (*make)();
        bool acquired;
    };
    const Row rows[] = {
        {"nothing stored", [] { return cf::TypeRef{nullptr}; }, true},
        {"false", [] { return cf::TypeRef{cf::booleanFalse()}; }, false},
        {"true", [] { return cf::TypeRef{cf::booleanTrue()}; }, true},
        {"number 0", [] { return cf::TypeRef{cf::createNumber(0)}; }, false},
        {"number 5", [] { return cf::TypeRef{cf::createNumber(5)}; }, true},
        {"number -1", [] { return cf::TypeRef{cf::createNumber(-1)}; }, true},
        {"real 0.5 (zero as an integer)", [] { return cf::TypeRef{cf::createNumber(0.5)}; }, false},
        {"real -0.9 (zero as an integer)", [] { return cf::TypeRef{cf::createNumber(-0.9)}; }, false},
        {"real 1e10, past 32 bits", [] { return cf::TypeRef{cf::createNumber(1e10)}; }, true},
        {"real -1e10", [] { return cf::TypeRef{cf::createNumber(-1e10)}; }, true},
        {"real 1e20, past 64 bits", [] { return cf::TypeRef{cf::createNumber(1e20)}; }, true},
        {"real infinity", [] { return cf::TypeRef{cf::createNumber(HUGE_VAL)}; }, true},
        {"real NaN (no integer at all)", [] { return cf::TypeRef{cf::createNumber(NAN)}; }, false},
        {"a text", [] { return cf::TypeRef{cf::createString("no")}; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rebuilds the fixture by hand, because the rows share one test. Otherwise a value stored
        // for one row would still be there for the next, and the driver would already be
        // initialised.
        TearDown();
        SetUp();
        load();
        cf::TypeRef value = row.make();
        // Stored before initialize(), so the value is in place when the driver starts up.
        if (value != nullptr) host_->store("box acquired", value);
        cf::release(value);
        ASSERT_EQ(host_->initialize(), 0);
        EXPECT_EQ(host_->uint32(2, AudioProperty::acquired), row.acquired ? 1u : 0u);
        // A starting value that neither outcome produces, so a size that is never written fails
        // the check.
        std::uint32_t size = 99;
        const auto devices = address(AudioProperty::devices);
        ASSERT_EQ(table_->getPropertyDataSize(driver_, 1, 0, &devices, 0, nullptr, &size), 0);
        // The device list of object 1 follows the box: one 4-byte object identifier when acquired,
        // an empty list when not.
        EXPECT_EQ(size, row.acquired ? 4u : 0u);
        // The stored value is the host's own; reading it takes no reference away.
        if (cf::TypeRef kept = host_->stored("box acquired"); kept != nullptr && cf::retainCount(kept) >= 0) {
            // The test gave up its own reference above, so the host's is the one left. A driver
            // that kept a reference would make this 2.
            EXPECT_EQ(cf::retainCount(kept), 1);
        }
    }
}

// Reals become integers toward zero, held to the integer's range; nothing is undefined.
TEST(PlugInNumbers, RealsTruncateWithinRange) {
    // The limits bound the 32-bit column, while the 64-bit column shows the same real before that
    // narrower limit applies.
    constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
    struct Row {
        double real;
        std::int32_t int32;
        std::int64_t integer;
    };
    // The rows sit on both sides of each limit. 2147483647.9 truncates to the 32-bit maximum,
    // while 2147483648.0 is one past it and is held there, though it fits in 64 bits.
    // 9223372036854775808.0 is 2^63, one more than the 64-bit maximum, so it is held in both
    // columns. NaN gives 0, which is why a stored NaN reads as not acquired.
    const Row rows[] = {
        {0.0, 0, 0},
        {-0.9, 0, 0},
        {2.9, 2, 2},
        {2147483647.9, max32, 2147483647},
        {2147483648.0, max32, 2147483648},
        {-2147483648.0, min32, -2147483648},
        {-2147483649.0, min32, -2147483649},
        {1e10, max32, 10000000000},
        {-1e10, min32, -10000000000},
        {9223372036854775808.0, max32, std::numeric_limits<std::int64_t>::max()},
        {-1e20, min32, std::numeric_limits<std::int64_t>::min()},
        {HUGE_VAL, max32, std::numeric_limits<std::int64_t>::max()},
        {NAN, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.real);
        cf::NumberRef number = cf::createNumber(row.real);
        EXPECT_EQ(cf::numberInt32(number), row.int32);
        EXPECT_EQ(number->integer, row.integer);
        cf::release(number);
    }
}

// The driver must come up before a ring exists, and it must not create the file itself; its
// objects answer all the same.
TEST_F(PlugInTest, InitializeWithoutRingFileSucceeds) {
    start();
    EXPECT_FALSE(std::filesystem::exists(ringPath()));
    EXPECT_EQ(host_->text(2, AudioProperty::name), "Kavri Microphone");
}

// Device 3 is the one these calls accept. The driver has a fixed device, so creating or destroying
// one is unsupported, and the preset 77 shows that the result is left unwritten.
TEST_F(PlugInTest, DeviceOperations) {
    start();
    AudioObjectID device = 77;
    EXPECT_EQ(table_->createDevice(driver_, nullptr, nullptr, &device), AudioStatus::unsupportedOperation);
    EXPECT_EQ(device, 77u);
    EXPECT_EQ(table_->destroyDevice(driver_, 3), AudioStatus::unsupportedOperation);
    const PlugInClientInfo client;
    EXPECT_EQ(table_->addDeviceClient(driver_, 3, &client), 0);
    EXPECT_EQ(table_->removeDeviceClient(driver_, 3, &client), 0);
    EXPECT_EQ(table_->addDeviceClient(driver_, 4, &client), AudioStatus::badObject);
    EXPECT_EQ(table_->removeDeviceClient(driver_, 1, &client), AudioStatus::badObject);
    // Performing a change checks both the device and the value: 48000 passes on device 3, while
    // 44100 there, or 48000 on device 4, is refused. Aborting checks the device alone, so 44100 is
    // accepted.
    EXPECT_EQ(table_->performDeviceConfigurationChange(driver_, 3, 44100, nullptr), AudioStatus::badObject);
    EXPECT_EQ(table_->performDeviceConfigurationChange(driver_, 4, 48000, nullptr), AudioStatus::badObject);
    EXPECT_EQ(table_->performDeviceConfigurationChange(driver_, 3, 48000, nullptr), 0);
    EXPECT_EQ(table_->abortDeviceConfigurationChange(driver_, 3, 44100, nullptr), 0);
    EXPECT_EQ(table_->abortDeviceConfigurationChange(driver_, 2, 48000, nullptr), AudioStatus::badObject);
}

// Guards the module's public surface: a helper that becomes visible fails the comparison just as a
// lost entry point does.
TEST_F(PlugInTest, ModuleExportsOnlyTheFactoryAndRingFunctions) {
    const std::string module = std::string(KAVRI_AUDIO_DRIVER_BUNDLE) + "/Contents/MacOS/KavriAudioDriver";
    // Asks for the defined dynamic symbols in the one-line form of name, type, value and size. The
    // quotes keep a path with spaces as one shell argument.
    const std::string command = "nm -D --defined-only --format=posix '" + module + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const auto blank = text.find(' ');
        // Code and data only; the linker's own markers have no type of those.
        if (blank == std::string::npos || blank + 1 >= text.size()) continue;
        // The type letter follows the first blank: a line starting "KavriAudio_Create T" yields
        // that name and T. Capital letters mark global symbols, and W a weak one.
        const char type = text[blank + 1];
        if (type == 'T' || type == 'D' || type == 'B' || type == 'R' || type == 'W') {
            exported.insert(text.substr(0, blank));
        }
    }
    // Closing waits for nm and returns its status, so a failed run stops here instead of being
    // compared as a short list.
    ASSERT_EQ(::pclose(pipe), 0);
    const std::set<std::string> expected{"KavriAudio_Create",   "KavriAudioRingStorageSize", "KavriAudioRingOpen",
                                         "KavriAudioRingReset", "KavriAudioRingClose",       "KavriAudioRingWrite",
                                         "KavriAudioRingRead"};
    EXPECT_EQ(exported, expected);
}

}  // namespace
}  // namespace kavri
