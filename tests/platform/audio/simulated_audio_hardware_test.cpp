/*
 * Exercises the simulated audio hardware through its property calls, which take an address and a
 * sized buffer and return a status. The helpers translate() and read() turn a failed status into
 * an empty optional, so a test can tell failure from a valid answer of 0. Listener blocks are
 * delivered on a manual queue and wait until the test runs it. The hardware is shared, so the
 * fixture resets it around each test.
 */
#include "platform/audio/simulated_audio_hardware.hpp"

#include "core/manual_queue.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

AudioPropertyAddress global(std::uint32_t selector) { return {selector, AudioScope::global, AudioElement::main}; }

class SimulatedAudioHardwareTest : public ::testing::Test {
protected:
    void SetUp() override { hardware_.reset(); }
    void TearDown() override { hardware_.reset(); }

    std::optional<AudioObjectID> translate(std::string_view text) {
        cf::StringRef uid = cf::createString(text);
        // Preset to a value that is neither 0 nor expected, so a call that reports success without
        // writing the ID shows up in the tests.
        AudioObjectID device = 99;
        std::uint32_t size = sizeof device;
        // The qualifier is the address of the string reference, with the size of that reference
        // and not of the text.
        const OSStatus status = hardware_.getPropertyData(AudioObject::system,
                                                          global(AudioProperty::translateUIDToDevice), sizeof uid, &uid,
                                                          size, &device);
        // Released before the status is looked at, so the failure path does not leak the string.
        cf::release(uid);
        if (status != AudioStatus::ok) return std::nullopt;
        return device;
    }
    std::optional<std::uint32_t> read(AudioObjectID object, std::uint32_t selector) {
        std::uint32_t value = 0;
        std::uint32_t size = sizeof value;
        if (hardware_.getPropertyData(object, global(selector), 0, nullptr, size, &value) != AudioStatus::ok) {
            return std::nullopt;
        }
        return value;
    }

    SimulatedAudioHardware& hardware_ = SimulatedAudioHardware::shared();
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
};

TEST_F(SimulatedAudioHardwareTest, DevicesByUIDAndTheirListeners) {
    // An unknown UID is a successful lookup that yields 0, not an error.
    EXPECT_EQ(translate("mic"), 0u);
    int changes = 0;
    auto listener = std::make_shared<const AudioPropertyListenerBlock>(
        [&](std::uint32_t count, const AudioPropertyAddress* addresses) {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(addresses[0].selector, AudioProperty::devices);
            ++changes;
        });
    ASSERT_EQ(hardware_.addPropertyListener(AudioObject::system, global(AudioProperty::devices), queue_, listener), 0);
    const AudioObjectID device = hardware_.addDevice("mic");
    EXPECT_EQ(changes, 0);  // delivered on the listener's queue
    queue_->run();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(translate("mic"), device);
    // UIDs are matched with case.
    EXPECT_EQ(translate("Mic"), 0u);

    // Removal takes the same shared block that was added. It comes before removeDevice(), so that
    // change is not delivered and the count stays at 1; removing the block a second time fails.
    ASSERT_EQ(hardware_.removePropertyListener(AudioObject::system, global(AudioProperty::devices), listener), 0);
    hardware_.removeDevice(device);
    queue_->run();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(translate("mic"), 0u);
    EXPECT_NE(hardware_.removePropertyListener(AudioObject::system, global(AudioProperty::devices), listener), 0);

    hardware_.setTranslationFails(true);
    // Only an empty optional passes here; an engaged one holding 0, as for an unknown UID, would
    // not.
    EXPECT_FALSE(translate("mic"));
}

TEST_F(SimulatedAudioHardwareTest, RunningPropertiesAndMissingOnes) {
    const AudioObjectID device = hardware_.addDevice("mic");
    EXPECT_EQ(read(device, AudioProperty::deviceIsRunningSomewhere), 0u);
    hardware_.setRunningSomewhere(device, true);
    hardware_.setRunning(device, true);
    EXPECT_EQ(read(device, AudioProperty::deviceIsRunningSomewhere), 1u);
    EXPECT_EQ(read(device, AudioProperty::deviceIsRunning), 1u);
    // Removing one property makes both reading it and listening to it fail, while deviceIsRunning
    // on the same device keeps working.
    hardware_.removeProperty(device, AudioProperty::deviceIsRunningSomewhere);
    EXPECT_FALSE(read(device, AudioProperty::deviceIsRunningSomewhere));
    auto listener = std::make_shared<const AudioPropertyListenerBlock>([](std::uint32_t, const AudioPropertyAddress*) {});
    EXPECT_NE(hardware_.addPropertyListener(device, global(AudioProperty::deviceIsRunningSomewhere), queue_, listener), 0);
    EXPECT_EQ(hardware_.addPropertyListener(device, global(AudioProperty::deviceIsRunning), queue_, listener), 0);
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunning), 1u);
    // No addDevice() call returned this ID.
    EXPECT_FALSE(read(device + 1, AudioProperty::deviceIsRunning));
}

TEST_F(SimulatedAudioHardwareTest, DefaultInput) {
    const AudioObjectID first = hardware_.addDevice("one");
    const AudioObjectID second = hardware_.addDevice("two");
    // Adding devices does not choose a default; it reads as 0 until one is set.
    EXPECT_EQ(read(AudioObject::system, AudioProperty::defaultInputDevice), 0u);
    ASSERT_EQ(hardware_.setPropertyData(AudioObject::system, global(AudioProperty::defaultInputDevice), 4, &second), 0);
    EXPECT_EQ(hardware_.defaultInput(), second);
    const AudioObjectID missing = 5000;
    EXPECT_NE(hardware_.setPropertyData(AudioObject::system, global(AudioProperty::defaultInputDevice), 4, &missing), 0);
    // The rejected ID is not counted, so two calls leave one set.
    EXPECT_EQ(hardware_.defaultInputSets(), 1u);
    // This choice does not go through setPropertyData(), yet the same property reports it.
    hardware_.userSelectsDefaultInput(first);
    EXPECT_EQ(read(AudioObject::system, AudioProperty::defaultInputDevice), first);
}

}  // namespace
}  // namespace kavri
