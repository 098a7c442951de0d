/*
 * Runs DisplayBrightness against simulated displays and checks which way of changing brightness it
 * picks (display services, DDC over I2C, or dimming through the transfer formula) and what it then
 * sends. The constructor makes that choice and reads the starting level, so a test must set up the
 * displays before it builds the object. Calls and transfers are recorded by the simulator and read
 * back afterwards.
 */
#include "KavriMac/displays/display_brightness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/display/simulated_displays.hpp"

namespace kavri {
namespace {

using Method = DisplayBrightness::Method;
using Bytes = std::vector<std::uint8_t>;

class DisplayBrightnessTest : public ::testing::Test {
protected:
    // The simulator is one shared object, so it is reset on both sides: nothing leaks in from an
    // earlier test or out to a later one.
    void SetUp() override { displays_.reset(); }
    void TearDown() override { displays_.reset(); }

    // The main display is an external one: the built-in services cannot change it.
    void useExternalMain(std::vector<SimulatedDisplays::ExternalDisplay> external) {
        // The trailing 2 names the main display by its id, not by its place in the list.
        displays_.setDisplays({{1, Rect{{0, 0}, {1512, 982}}, true}, {2, Rect{{1512, 0}, {2560, 1440}}, true}}, 2);
        displays_.setExternalDisplays(std::move(external));
    }

    // Keeps the writes in the order sent, without the replies that were read. The request sent
    // while probing is a write too, so the latest brightness command is the last element.
    std::vector<SimulatedDisplays::I2CTransfer> writes() const {
        std::vector<SimulatedDisplays::I2CTransfer> found;
        for (const auto& transfer : displays_.i2cTransfers()) {
            if (transfer.write) found.push_back(transfer);
        }
        return found;
    }

    SimulatedDisplays& displays_ = SimulatedDisplays::shared();
};

TEST_F(DisplayBrightnessTest, MethodRawValues) {
    EXPECT_EQ(DisplayBrightness::methodFromRawValue(0), Method::unsupported);
    EXPECT_EQ(DisplayBrightness::methodFromRawValue(1), Method::apple);
    EXPECT_EQ(DisplayBrightness::methodFromRawValue(2), Method::ddc);
    EXPECT_EQ(DisplayBrightness::methodFromRawValue(3), Method::dimmer);
    EXPECT_EQ(DisplayBrightness::methodFromRawValue(4), std::nullopt);
}

TEST_F(DisplayBrightnessTest, BuiltInDisplayUsesTheDisplayServices) {
    DisplayBrightness brightness(displays_);
    EXPECT_EQ(brightness.method, Method::apple);
    EXPECT_EQ(brightness.display(), 1u);
    EXPECT_DOUBLE_EQ(brightness.level, 0.75);

    brightness.set(0.4);
    EXPECT_DOUBLE_EQ(brightness.level, 0.4);
    EXPECT_EQ(displays_.displayServices().setCalls, std::vector<float>{0.4f});
    brightness.set(1.3);
    brightness.set(-1);
    // Levels outside 0 to 1 are clamped first and still sent: 1.3 goes out as 1 and -1 as 0.
    EXPECT_EQ(displays_.displayServices().setCalls, (std::vector<float>{0.4f, 1.0f, 0.0f}));
    EXPECT_EQ(brightness.level, 0.0);
}

TEST_F(DisplayBrightnessTest, UnreadableOrOddBuiltInLevels) {
    struct Row {
        const char* name;
        std::int32_t status;
        float level;
        double expected;
    };
    // A failed read ignores the reported 0.3 and assumes full brightness, while a NaN counts as 0.
    // Neither makes the object fall back to another method.
    const Row rows[] = {
        {"read fails", -1, 0.3f, 1.0},
        {"above one", 0, 1.5f, 1.0},
        {"not a number", 0, std::numeric_limits<float>::quiet_NaN(), 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedDisplays::DisplayServices services;
        services.getStatus = row.status;
        services.level = row.level;
        displays_.setDisplayServices(services);
        DisplayBrightness brightness(displays_);
        EXPECT_EQ(brightness.method, Method::apple);
        EXPECT_EQ(brightness.level, row.expected);
    }
}

TEST_F(DisplayBrightnessTest, ExternalDisplayAnswersOverDDC) {
    useExternalMain({SimulatedDisplays::ExternalDisplay{}});
    DisplayBrightness brightness(displays_);
    EXPECT_EQ(brightness.method, Method::ddc);
    EXPECT_EQ(brightness.display(), 2u);
    EXPECT_EQ(brightness.ddcMaximum(), 100);
    EXPECT_DOUBLE_EQ(brightness.level, 0.5);
    // One attempt, one 40 ms pause.
    EXPECT_EQ(displays_.pausedFor(), std::chrono::milliseconds(40));

    const auto transfers = displays_.i2cTransfers();
    ASSERT_EQ(transfers.size(), 2u);
    // The last byte is the DDC/CI checksum, an XOR that starts with 0x6E (the chip address 0x37
    // shifted left) and the offset 0x51: 0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ 0x10 = 0xAC.
    EXPECT_EQ(transfers[0].bytes, (Bytes{0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(transfers[0].chipAddress, 0x37u);
    EXPECT_EQ(transfers[0].offset, 0x51u);
    EXPECT_EQ(transfers[1].bytes.size(), 11u);
    // The service that answered stays open, because later calls to set write through it.
    EXPECT_EQ(displays_.liveAVServices(), 1);

    struct Row {
        double level;
        Bytes bytes;
        double kept;
    };
    // The level times the maximum of 100 is sent high byte first, followed by the checksum: 0.5
    // gives 50 = 0x32, and 0xA8 ^ 0x32 = 0x9A. The kept level is the clamped request, not the
    // rounded step, so 0.125 stays 0.125 although 13 is sent.
    const Row rows[] = {
        {0.5, {0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}, 0.5},
        {1.3, {0x84, 0x03, 0x10, 0x00, 0x64, 0xCC}, 1.0},
        {-1, {0x84, 0x03, 0x10, 0x00, 0x00, 0xA8}, 0.0},
        {std::nan(""), {0x84, 0x03, 0x10, 0x00, 0x00, 0xA8}, 0.0},
        {0.125, {0x84, 0x03, 0x10, 0x00, 0x0D, 0xA5}, 0.125},  // 12.5 rounds away from zero
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        brightness.set(row.level);
        ASSERT_FALSE(writes().empty());
        EXPECT_EQ(writes().back().bytes, row.bytes);
        EXPECT_EQ(brightness.level, row.kept);
    }
    EXPECT_EQ(displays_.externalDisplays()[0].current, 13);
}

TEST_F(DisplayBrightnessTest, LargeMaximumSplitsIntoTwoBytes) {
    SimulatedDisplays::ExternalDisplay display;
    display.maximum = 1000;
    display.current = 250;
    useExternalMain({display});
    DisplayBrightness brightness(displays_);
    EXPECT_EQ(brightness.ddcMaximum(), 1000);
    EXPECT_DOUBLE_EQ(brightness.level, 0.25);
    brightness.set(0.75);  // 750 = 0x02EE
    // 0xA8 is the checksum of the same command with a value of zero; XORing in both value bytes
    // completes it.
    EXPECT_EQ(writes().back().bytes, (Bytes{0x84, 0x03, 0x10, 0x02, 0xEE, 0xA8 ^ 0x02 ^ 0xEE}));
}

TEST_F(DisplayBrightnessTest, CurrentAboveTheMaximumReadsAsFull) {
    SimulatedDisplays::ExternalDisplay display;
    // 180 of 100 would be 1.8, so the level is capped at 1.
    display.current = 180;
    useExternalMain({display});
    DisplayBrightness brightness(displays_);
    EXPECT_EQ(brightness.method, Method::ddc);
    EXPECT_EQ(brightness.level, 1.0);
}

TEST_F(DisplayBrightnessTest, UnusableExternalDisplaysAreSkipped) {
    SimulatedDisplays::ExternalDisplay internal;
    internal.location = "Embedded";
    SimulatedDisplays::ExternalDisplay uncreatable;
    uncreatable.creatable = false;
    SimulatedDisplays::ExternalDisplay zeroMaximum;
    zeroMaximum.maximum = 0;
    SimulatedDisplays::ExternalDisplay silent;
    // Uses up all three attempts, so this display never answers.
    silent.failingReads = 3;
    SimulatedDisplays::ExternalDisplay slow;  // answers on the third attempt
    slow.failingWrites = 2;
    slow.current = 20;
    // The usable display stands last, so the constructor has to try and give up the four before
    // it.
    useExternalMain({internal, uncreatable, zeroMaximum, silent, slow});

    DisplayBrightness brightness(displays_);
    EXPECT_EQ(brightness.method, Method::ddc);
    EXPECT_DOUBLE_EQ(brightness.level, 0.2);
    // Services opened for the rejected displays have been released; only the chosen one is left.
    EXPECT_EQ(displays_.liveAVServices(), 1);
    // zeroMaximum: one attempt; silent: three; slow: two failed writes then a good attempt.
    EXPECT_EQ(displays_.pausedFor(), std::chrono::milliseconds(40 * (1 + 3 + 1)));
    brightness.set(0.5);
    // Index 4 is the slow display, so set writes to the one that answered and not to the first in
    // the list.
    EXPECT_EQ(writes().back().service, 4u);
}

TEST_F(DisplayBrightnessTest, WithoutAnyServiceItDims) {
    struct Row {
        const char* name;
        bool ioKit;
        bool create;
        bool write;
        bool registryFails;
    };
    const Row rows[] = {
        {"no I/O Kit", false, true, true, false},
        {"no service constructor", true, false, true, false},
        {"no I2C write", true, true, false, false},
        {"registry lookup fails", true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp runs once per test, not once per row, so the switches of the previous row are
        // cleared here.
        displays_.reset();
        useExternalMain({SimulatedDisplays::ExternalDisplay{}});
        displays_.setIOKit(row.ioKit, row.create, row.write, true);
        displays_.setRegistryLookupFails(row.registryFails);
        DisplayBrightness brightness(displays_);
        EXPECT_EQ(brightness.method, Method::dimmer);
        EXPECT_EQ(brightness.level, 1.0);
        // Falling back to dimming must not leave a service open, even where one could be created.
        EXPECT_EQ(displays_.liveAVServices(), 0);
    }
}

TEST_F(DisplayBrightnessTest, DimmerScalesTheTransferAndNeverGoesDark) {
    SimulatedDisplays::DisplayServices services;
    services.present = false;
    displays_.setDisplayServices(services);
    DisplayBrightness brightness(displays_);
    ASSERT_EQ(brightness.method, Method::dimmer);

    struct Row {
        double level;
        float maximum;
        double kept;
    };
    // The transfer maximum is 0.15 + 0.85 × level, so 0.5 gives 0.575, and level 0 still shows 15
    // percent. The kept level is the request, not the scaled value.
    const Row rows[] = {{0.0, 0.15f, 0.0}, {0.5, 0.575f, 0.5}, {1.3, 1.0f, 1.0}, {std::nan(""), 0.15f, 0.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        brightness.set(row.level);
        const auto formula = displays_.transferFormula(1);
        ASSERT_TRUE(formula);
        EXPECT_EQ(formula->redMin, 0.0f);
        EXPECT_FLOAT_EQ(formula->redMax, row.maximum);
        EXPECT_FLOAT_EQ(formula->greenMax, row.maximum);
        EXPECT_FLOAT_EQ(formula->blueMax, row.maximum);
        EXPECT_EQ(formula->redGamma, 1.0f);
        EXPECT_EQ(formula->blueGamma, 1.0f);
        EXPECT_EQ(brightness.level, row.kept);
    }
}

TEST_F(DisplayBrightnessTest, FailedDDCWriteKeepsTheLevel) {
    useExternalMain({SimulatedDisplays::ExternalDisplay{}});
    DisplayBrightness brightness(displays_);
    auto external = displays_.externalDisplays();
    // One failing write is enough, since set does not try again: the first call leaves the level
    // at 0.5 and the second gets through.
    external[0].failingWrites = 1;
    // Replacing the list keeps the service objects valid: they refer to the index.
    displays_.setExternalDisplays(external);
    brightness.set(0.9);
    EXPECT_DOUBLE_EQ(brightness.level, 0.5);
    brightness.set(0.9);
    EXPECT_DOUBLE_EQ(brightness.level, 0.9);
}

TEST_F(DisplayBrightnessTest, UnsupportedChangesNothing) {
    DisplayBrightness brightness(displays_);
    // The members are public, so the test forces this case by writing them directly.
    brightness.method = Method::unsupported;
    brightness.level = 0.6;
    brightness.set(0.1);
    EXPECT_EQ(brightness.level, 0.6);
    EXPECT_TRUE(displays_.displayServices().setCalls.empty());
    EXPECT_FALSE(displays_.transferFormula(1));
}

}  // namespace
}  // namespace kavri
