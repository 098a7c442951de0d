/*
 * Exercises a simulated display system: display lists, staged configurations, modes, brightness
 * libraries, external monitors reached over I2C, and virtual displays. The simulation is one
 * shared object that is also the current display system, so the fixture resets it before and after
 * each test. Tests set up state through its setters, act through the same calls a real system
 * would offer, and read the result back. Objects it hands out, such as services and virtual
 * displays, are counted while alive and leave the simulation when released.
 */
#include "platform/display/simulated_displays.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SimulatedDisplaysTest : public ::testing::Test {
protected:
    void SetUp() override { displays_.reset(); }
    void TearDown() override { displays_.reset(); }

    SimulatedDisplays& displays_ = SimulatedDisplays::shared();
};

TEST_F(SimulatedDisplaysTest, DefaultMacHasOneBuiltInDisplay) {
    EXPECT_EQ(&DisplaySystem::current(), &displays_);
    EXPECT_EQ(displays_.activeDisplayList(), std::vector<DisplayID>{1});
    EXPECT_EQ(displays_.mainDisplayID(), 1u);
    EXPECT_EQ(displays_.displayBounds(1), (Rect{{0, 0}, {1920, 1080}}));
    // An unknown display yields an empty rectangle rather than an error, so a caller cannot tell
    // it from a display without an area.
    EXPECT_EQ(displays_.displayBounds(99), Rect{});
}

TEST_F(SimulatedDisplaysTest, LibrariesGiveOnlyPresentSymbolsOfTheRightType) {
    EXPECT_EQ(displays_.openLibrary("/nowhere"), nullptr);
    const auto services = displays_.openLibrary(SimulatedDisplays::displayServicesPath);
    ASSERT_NE(services, nullptr);
    const auto canChange = services->find<CanChangeBrightnessFunction>("DisplayServicesCanChangeBrightness");
    ASSERT_TRUE(canChange);
    EXPECT_TRUE(canChange(1));
    EXPECT_FALSE(canChange(2));
    // The symbol exists, but it is asked for under another function type. The lookup compares
    // types and returns nothing, where a plain symbol lookup would hand back a pointer that is
    // wrong to call.
    EXPECT_FALSE(services->find<SetBrightnessFunction>("DisplayServicesCanChangeBrightness"));
    EXPECT_FALSE(services->find<SetBrightnessFunction>("Missing"));

    SimulatedDisplays::DisplayServices without;
    without.hasGet = false;
    // The library is opened again after this change, and only the getter is absent from it.
    // Callers must check each function separately.
    displays_.setDisplayServices(without);
    EXPECT_FALSE(displays_.openLibrary(SimulatedDisplays::displayServicesPath)
                     ->find<GetBrightnessFunction>("DisplayServicesGetBrightness"));
}

TEST_F(SimulatedDisplaysTest, ExternalDisplayAnswersTheLuminanceRequest) {
    SimulatedDisplays::ExternalDisplay external;
    external.maximum = 0x0123;
    external.current = 0x0045;
    displays_.setExternalDisplays({external});
    const auto ioKit = displays_.openLibrary(SimulatedDisplays::ioKitPath);
    ASSERT_NE(ioKit, nullptr);
    const auto create = ioKit->find<AVServiceCreateFunction>("IOAVServiceCreateWithService");
    const auto write = ioKit->find<AVServiceI2CFunction>("IOAVServiceWriteI2C");
    const auto read = ioKit->find<AVServiceI2CFunction>("IOAVServiceReadI2C");
    ASSERT_TRUE(create && write && read);
    const auto entries = displays_.matchingServices(SimulatedDisplays::avServiceClass);
    ASSERT_TRUE(entries && entries->size() == 1);
    // The lookup gives an optional list, so a failed search differs from an empty one. That is why
    // the line above tests the optional before its size.
    EXPECT_EQ((*entries)[0]->textProperty("Location"), "External");
    auto service = create(*(*entries)[0]);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(displays_.liveAVServices(), 1);

    // The last byte is the XOR of 0x6E, 0x51 and the bytes before it: 0x6E ^ 0x51 = 0x3F, then
    // 0x82 gives 0xBD, 0x01 gives 0xBC and 0x10 gives 0xAC. 0x6E is the address 0x37 shifted left
    // by one bit.
    Bytes request{0x82, 0x01, 0x10, 0xAC};
    EXPECT_EQ(write(*service, 0x37, 0x51, request.data(), 4), 0);
    // Filled with 0xFF, a value the expected reply does not contain, so any byte the read leaves
    // untouched makes the comparison fail.
    Bytes reply(11, 0xFF);
    EXPECT_EQ(read(*service, 0x37, 0x51, reply.data(), 11), 0);
    // The maximum 0x0123 and the current value 0x0045 appear high byte first. The final byte is
    // the XOR of 0x50 with all bytes before it; the zeros are left out of the expression because
    // they change nothing.
    EXPECT_EQ(reply, (Bytes{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x01, 0x23, 0x00, 0x45,
                            0x50 ^ 0x6E ^ 0x88 ^ 0x02 ^ 0x10 ^ 0x01 ^ 0x23 ^ 0x45}));

    // A set request with a wrong checksum is ignored; a right one is taken.
    Bytes wrong{0x84, 0x03, 0x10, 0x00, 0x10, 0x00};
    // The write still returns 0 although the request is dropped, so the status says only that the
    // bytes were sent. The unchanged value of 0x45 is the real evidence.
    EXPECT_EQ(write(*service, 0x37, 0x51, wrong.data(), 6), 0);
    EXPECT_EQ(displays_.externalDisplays()[0].current, 0x45);
    // The same XOR over this message: 0x3F with 0x84, 0x03 and 0x10 gives 0xA8, and the low value
    // byte 0x10 turns that into 0xB8.
    Bytes right{0x84, 0x03, 0x10, 0x00, 0x10, 0xA8 ^ 0x10};
    EXPECT_EQ(write(*service, 0x37, 0x51, right.data(), 6), 0);
    EXPECT_EQ(displays_.externalDisplays()[0].current, 0x10);

    // The service is owned by this pointer alone, so the live count falls back to 0 here. A count
    // left above 0 would mean a leaked service.
    service.reset();
    EXPECT_EQ(displays_.liveAVServices(), 0);
}

TEST_F(SimulatedDisplaysTest, TransferFormulaIsRecordedPerKnownDisplay) {
    EXPECT_EQ(displays_.setDisplayTransferByFormula(1, 0, 0.5f, 1, 0, 0.5f, 1, 0, 0.5f, 1), 0);
    ASSERT_TRUE(displays_.transferFormula(1));
    // 0.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(displays_.transferFormula(1)->greenMax, 0.5f);
    EXPECT_NE(displays_.setDisplayTransferByFormula(42, 0, 1, 1, 0, 1, 1, 0, 1, 1), 0);
    EXPECT_FALSE(displays_.transferFormula(42));
}


// Display 3 is asleep and mirrored yet still listed as active. Display 4 is marked active but
// offline, and being offline wins: it appears in neither list.
TEST_F(SimulatedDisplaysTest, OnlineActiveAsleepAndMirroredDisplaysAreToldApart) {
    displays_.setDisplays({{1, Rect{{0, 0}, {1920, 1080}}, true},
                           {2, Rect{{1920, 0}, {1280, 800}}, false},
                           {3, Rect{{-800, 0}, {800, 600}}, true, true, true},
                           {4, Rect{{0, 1080}, {800, 600}}, true, false, false, false}},
                          1);
    EXPECT_EQ(displays_.activeDisplayList(), (std::vector<DisplayID>{1, 3}));
    EXPECT_EQ(*displays_.onlineDisplayList(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_FALSE(displays_.isActive(2));
    EXPECT_FALSE(displays_.isActive(4)) << "offline";
    EXPECT_TRUE(displays_.isAsleep(3));
    EXPECT_TRUE(displays_.isInMirrorSet(3));
    EXPECT_FALSE(displays_.isInMirrorSet(1));
    displays_.setOnlineListFails(true);
    // A failed query gives an empty optional, which callers must keep apart from a successful list
    // with no displays.
    EXPECT_FALSE(displays_.onlineDisplayList());
}

TEST_F(SimulatedDisplaysTest, ConfigurationTakesEffectOnlyWhenCompletedAndTheOriginDisplayIsMain) {
    displays_.setDisplays({{1, Rect{{0, 0}, {1920, 1080}}, true}, {2, Rect{{1920, 0}, {1280, 800}}, true}}, 1);
    auto configuration = displays_.beginConfiguration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->configureOrigin(1, -1920, 0), 0);
    EXPECT_EQ(configuration->configureOrigin(2, 0, 0), 0);
    // The refused call does not spoil the configuration: the two origins staged before it are
    // still applied on completion.
    EXPECT_NE(configuration->configureOrigin(9, 0, 0), 0) << "no such display";
    EXPECT_EQ(displays_.displayBounds(2).origin, (Point{1920, 0}));
    EXPECT_EQ(configuration->complete(DisplayConfiguration::forAppOnly), 0);
    EXPECT_EQ(displays_.displayBounds(2).origin, (Point{0, 0}));
    EXPECT_EQ(displays_.displayBounds(1).origin, (Point{-1920, 0}));
    // The main display was given as 1 and never set again. It follows from the layout, because
    // display 2 now sits at (0, 0).
    EXPECT_EQ(displays_.mainDisplayID(), 2u);
    EXPECT_EQ(displays_.completedConfigurations(), 1);

    auto cancelled = displays_.beginConfiguration();
    cancelled->configureOrigin(1, 0, 0);
    cancelled->cancel();
    // A cancelled configuration cannot be completed afterwards. Display 1 would have moved to the
    // origin, so the unchanged main display shows that the staged move was dropped.
    EXPECT_NE(cancelled->complete(0), 0);
    EXPECT_EQ(displays_.mainDisplayID(), 2u);

    // The first flag makes beginning fail and the second makes completing fail. In the second case
    // staging still works, but nothing of it may take effect.
    displays_.setConfigurationFails(true, false);
    EXPECT_FALSE(displays_.beginConfiguration());
    displays_.setConfigurationFails(false, true);
    auto failing = displays_.beginConfiguration();
    failing->configureOrigin(1, 0, 0);
    EXPECT_NE(failing->complete(0), 0);
    EXPECT_EQ(displays_.mainDisplayID(), 2u);
}

TEST_F(SimulatedDisplaysTest, ScaledModesAreListedOnlyWithTheDuplicates) {
    // The last argument is an index into the list, so the display starts in the second, unscaled
    // mode, which is all[1] in the full listing.
    displays_.setModes(1, {{3840, 2160, 1920, 1080, 60, true}, {1920, 1080, 1920, 1080, 60, false}}, 1);
    EXPECT_EQ(displays_.copyAllDisplayModes(1, false).size(), 1u);
    const auto all = displays_.copyAllDisplayModes(1, true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(displays_.copyDisplayMode(1), all[1]);
    EXPECT_EQ(displays_.setDisplayMode(1, all[0]), 0);
    EXPECT_EQ(displays_.copyDisplayMode(1), all[0]);
    // A copy with equal fields but another address. A caller must pass back a pointer obtained
    // from the listing, not a mode it built itself.
    auto stranger = std::make_shared<const DisplayMode>(*all[0]);
    EXPECT_NE(displays_.setDisplayMode(1, stranger), 0) << "modes compare by identity";
    EXPECT_NE(displays_.setDisplayMode(7, all[0]), 0);
    EXPECT_TRUE(displays_.copyAllDisplayModes(7, true).empty());
}

TEST_F(SimulatedDisplaysTest, VirtualDisplayJoinsWhenItGetsModesAndLeavesWhenDestroyed) {
    auto& classes = displays_.virtualDisplayClasses();
    ASSERT_TRUE(classes.classNamed("CGVirtualDisplay"));
    EXPECT_TRUE(classes.classNamed("CGVirtualDisplay")->instanceMethod("applySettings:"));
    EXPECT_FALSE(classes.classNamed("CGVirtualDisplay")->instanceMethod("setHiDPI:"));
    EXPECT_FALSE(classes.classNamed("NSNothing"));
    auto descriptor = classes.makeDescriptor();
    auto display = classes.makeDisplay(*descriptor);
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    // Making the display is not enough for it to be listed. It joins when settings with modes are
    // applied.
    EXPECT_EQ(displays_.displays().size(), 1u) << "no modes yet";
    auto settings = classes.makeSettings();
    settings->setModes({classes.makeMode(640, 400, 60)});
    settings->setHiDPI(1);
    ASSERT_TRUE(display->applySettings(*settings));
    // It is placed directly to the right of the built-in display, whose width of 1920 gives the x
    // origin.
    EXPECT_EQ(displays_.displayBounds(id), (Rect{{1920, 0}, {640, 400}}));
    const auto modes = displays_.copyAllDisplayModes(id, true);
    // One mode was given, but HiDPI adds a scaled twin: 640 by 400 points drawn with 1280 pixels
    // across, listed first and marked as a duplicate.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0]->pixelWidth, 1280u);
    EXPECT_TRUE(modes[0]->duplicateLowResolution);
    EXPECT_EQ(displays_.copyDisplayMode(id)->pixelWidth, 640u) << "starts unscaled";
    display.reset();
    EXPECT_EQ(displays_.displays().size(), 1u);
    EXPECT_EQ(displays_.liveVirtualDisplays(), 0);
}

}  // namespace
}  // namespace kavri
