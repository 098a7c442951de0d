/*
 * Creates virtual displays against a simulated display system and checks what is registered,
 * refused, kept and removed. The simulation is one shared object, so the fixture resets it around
 * each test and makes it hand out a queue that runs only when the test advances it. A create call
 * passes size and rate checks, then class and selector checks, then applies modes and waits for
 * the wanted one to appear. From then on a keeper on the queue sets that mode back every quarter
 * second. Resizing reuses the same display, and invalidating or destroying it takes it away.
 */
#include "KavriMac/displays/kavri_virtual_display.hpp"

#include <gtest/gtest.h>

#include "core/manual_queue.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/workspace/main_thread.hpp"

namespace kavri {
namespace {

using Behaviour = SimulatedDisplays::VirtualDisplayBehaviour;

class KavriVirtualDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        displays_.reset();
        // The factory is set after the reset, and every display of a test gets the same queue, so
        // one advance call drives all their timers.
        displays_.setQueueFactory([this](std::string) { return queue_; });
    }
    void TearDown() override {
        MainThread::install(nullptr);
        displays_.reset();
    }

    DisplayModeRef currentMode(DisplayID id) const { return displays_.copyDisplayMode(id); }
    // Returns a copy, so a record fetched earlier does not show later calls. At least one display
    // must have been registered, since back on an empty list is undefined.
    SimulatedDisplays::VirtualDisplayRecord newest() const { return displays_.virtualDisplays().back(); }

    SimulatedDisplays& displays_ = SimulatedDisplays::shared();
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
};

TEST_F(KavriVirtualDisplayTest, CreatesAHiDPIDisplayBesideTheMacsOwn) {
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    EXPECT_NE(id, 0u);
    // Bounds are in points at half the pixel size: 2732 / 2 = 1366 and 2048 / 2 = 1024. The x of
    // 1920 puts the display to the right of the one already there.
    EXPECT_EQ(displays_.displayBounds(id), (Rect{{1920, 0}, {1366, 1024}}));
    auto mode = currentMode(id);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->pixelWidth, 2732u);
    EXPECT_EQ(mode->pixelHeight, 2048u);
    EXPECT_EQ(display->targetWidth(), 2732u);
    EXPECT_EQ(display->targetHeight(), 2048u);
    EXPECT_EQ(display->framesPerSecond(), 60u);
    EXPECT_EQ(display->maxSide(), 2732u);
    EXPECT_EQ(displays_.queueLabels(), std::vector<std::string>{"dev.orbitlane.glimmerot.virtual-display"});

    const auto record = newest();
    // The whole list is compared, so an added, dropped or reordered setter fails here.
    EXPECT_EQ(record.descriptorCalls,
              (std::vector<std::string>{"setName:", "setVendorID:", "setProductID:", "setSerialNum:",
                                        "setSizeInMillimeters:", "setMaxPixelsWide:", "setMaxPixelsHigh:",
                                        "setQueue:", "setRedPrimary:", "setGreenPrimary:", "setBluePrimary:",
                                        "setWhitePoint:"}));
    EXPECT_EQ(record.name, "Kavri iPad Desktop");
    EXPECT_EQ(record.vendorID, 0x3A5u);
    EXPECT_EQ(record.productID, 0x1001u);
    // The physical size scales with the pixels: 2732 / 4 = 683 and 2048 / 4 = 512.
    EXPECT_EQ(record.millimeters, (Size{683, 512}));
    EXPECT_EQ(record.maxPixelsWide, 2732u);
    // Height gets the longer side too, not 2048, which leaves room to turn the display to portrait
    // later without creating a new one.
    EXPECT_EQ(record.maxPixelsHigh, 2732u);
    EXPECT_TRUE(record.hasQueue);
    EXPECT_EQ(record.red, (Point{0.68, 0.32}));
    EXPECT_EQ(record.green, (Point{0.265, 0.69}));
    EXPECT_EQ(record.blue, (Point{0.15, 0.06}));
    EXPECT_EQ(record.white, (Point{0.3127, 0.329}));
    EXPECT_EQ(record.hiDPI, 1u);
    ASSERT_EQ(record.appliedModes.size(), 1u);
    using Mode = std::tuple<std::uint32_t, std::uint32_t, double>;
    // Modes are listed in points, so 1366 by 1024 stands for 2732 by 2048 pixels once HiDPI is on.
    EXPECT_EQ(record.appliedModes[0], (std::vector<Mode>{{1366, 1024, 60}, {1024, 1366, 60}})) << "and rotated";
    EXPECT_FALSE(record.serialNumber) << "no setSerialNumber: method";
}

TEST_F(KavriVirtualDisplayTest, SquareDisplayRegistersOneMode) {
    auto display = KavriVirtualDisplay::create(1920, 1920, 120);
    ASSERT_TRUE(display);
    using Mode = std::tuple<std::uint32_t, std::uint32_t, double>;
    // Turning 960 by 960 gives the same mode again, so the rotated copy must be left out.
    EXPECT_EQ(newest().appliedModes.at(0), (std::vector<Mode>{{960, 960, 120}}));
}

// Sides must be even and not zero, and 60 and 120 are accepted as rates where 30 is not. 3840 by
// 2160 passes, but 2162 high does not. 3842 by 1000 fails although it has far fewer pixels, so the
// long side has a limit of its own.
TEST_F(KavriVirtualDisplayTest, RefusesSizesAndRatesBeforeTouchingAnyClass) {
    struct Row {
        std::uint64_t width, height, fps;
        bool accepted;
    } rows[] = {
        {3840, 2160, 60, true},  {3840, 2160, 120, true}, {3840, 2162, 60, false}, {3842, 1000, 60, false},
        {2731, 2048, 60, false}, {2732, 2047, 60, false}, {2732, 2048, 30, false}, {0, 2048, 60, false},
        {2732, 2048, 0, false},  {2, 2, 60, true},         {1000, 3842, 60, false}, {2048, 0, 60, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + "@" + std::to_string(row.fps));
        // Starting afresh for each row keeps lookups and queue labels of an accepted row from
        // counting against the refused one after it.
        displays_.reset();
        displays_.setQueueFactory([this](std::string) { return queue_; });
        auto display = KavriVirtualDisplay::create(row.width, row.height, row.fps);
        EXPECT_EQ(display != nullptr, row.accepted);
        if (!row.accepted) {
            // A refused request must not even have made a queue.
            EXPECT_TRUE(displays_.queueLabels().empty());
            EXPECT_EQ(displays_.classLookups(), 0);
        }
    }
}

TEST_F(KavriVirtualDisplayTest, RefusesTheMainThread) {
    auto main = std::make_shared<ManualQueue>();  // driven here: this thread is the main thread
    MainThread::install(main);
    EXPECT_FALSE(KavriVirtualDisplay::create(2732, 2048, 60));
    EXPECT_EQ(displays_.classLookups(), 0);
    MainThread::install(nullptr);
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    MainThread::install(main);
    // The same turn to portrait succeeds off the main thread in the resize test below, so only the
    // thread can be the reason for this refusal.
    EXPECT_FALSE(display->resize(2048, 2732));
}

// One class or one selector is missing per row, and create must notice before it registers a
// display. That is why the list of records has to be empty here, not just the list of live
// displays.
TEST_F(KavriVirtualDisplayTest, MissingClassesOrSelectorsRefuseCleanly) {
    std::vector<Behaviour> rows;
    for (const char* name : {"CGVirtualDisplayDescriptor", "CGVirtualDisplay", "CGVirtualDisplayMode",
                             "CGVirtualDisplaySettings"}) {
        // A new value for each row keeps the gaps from adding up, so each one has to be detected
        // by itself.
        Behaviour missing;
        missing.missingClasses = {name};
        rows.push_back(missing);
    }
    for (const char* selector :
         {"CGVirtualDisplayDescriptor.setName:", "CGVirtualDisplayDescriptor.setWhitePoint:",
          "CGVirtualDisplayDescriptor.setQueue:", "CGVirtualDisplay.initWithDescriptor:",
          "CGVirtualDisplay.applySettings:", "CGVirtualDisplay.displayID",
          "CGVirtualDisplayMode.initWithWidth:height:refreshRate:", "CGVirtualDisplaySettings.setModes:",
          "CGVirtualDisplaySettings.setHiDPI:"}) {
        Behaviour missing;
        missing.missingSelectors = {selector};
        rows.push_back(missing);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.missingClasses.empty() ? *row.missingSelectors.begin() : *row.missingClasses.begin());
        displays_.setVirtualDisplayBehaviour(row);
        EXPECT_FALSE(KavriVirtualDisplay::create(2732, 2048, 60));
        EXPECT_TRUE(displays_.virtualDisplays().empty());
        // The one display left is the simulated Mac's own.
        EXPECT_EQ(displays_.displays().size(), 1u);
    }
}

// These failures come later than a missing class, some of them after a display exists, so the
// check is that none stays alive. A record may remain, because records outlive their displays.
TEST_F(KavriVirtualDisplayTest, FailedStepsLeaveNothingBehind) {
    struct Row {
        const char* name;
        Behaviour behaviour;
    };
    std::vector<Row> rows;
    auto add = [&](const char* name, auto change) {
        Behaviour behaviour;
        change(behaviour);
        rows.push_back({name, behaviour});
    };
    add("display refused", [](Behaviour& b) { b.displayRefused = true; });
    add("mode refused", [](Behaviour& b) { b.modeRefused = true; });
    add("settings refused", [](Behaviour& b) { b.applyRefused = true; });
    add("no display identifier", [](Behaviour& b) { b.zeroDisplayID = true; });
    add("mode never appears", [](Behaviour& b) { b.modesNeverAppear = true; });
    add("mode cannot be set", [](Behaviour& b) { b.setModeFails = true; });
    add("bounds not half the pixel size", [](Behaviour& b) { b.boundsNarrower = true; });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        displays_.setVirtualDisplayBehaviour(row.behaviour);
        // The simulated clock runs on across rows, so the wait is measured as a difference.
        const double before = displays_.uptime();
        EXPECT_FALSE(KavriVirtualDisplay::create(2732, 2048, 60));
        EXPECT_EQ(displays_.liveVirtualDisplays(), 0);
        EXPECT_EQ(displays_.displays().size(), 1u);
        if (row.behaviour.modesNeverAppear) {
            // The upper bound leaves room for the last 20 ms look to overrun the 2 s limit a
            // little.
            EXPECT_GE(displays_.uptime() - before, 2.0);
            EXPECT_LT(displays_.uptime() - before, 2.05) << "gives up after 2 s";
        }
    }
}

TEST_F(KavriVirtualDisplayTest, WaitsForTheModeToAppear) {
    Behaviour slow;
    // The wanted mode stays out of the first five listings, so create has to sleep five times: 5 ×
    // 0.02 = 0.1 s.
    slow.listingsBeforeModes = 5;
    displays_.setVirtualDisplayBehaviour(slow);
    const double before = displays_.uptime();
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    EXPECT_NEAR(displays_.uptime() - before, 0.1, 1e-9) << "five looks, 20 ms apart";
}

TEST_F(KavriVirtualDisplayTest, SerialNumbersFollowOneAnother) {
    auto first = KavriVirtualDisplay::create(2732, 2048, 60);
    auto second = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(first && second);
    const auto records = displays_.virtualDisplays();
    // The two serials are compared with each other rather than with fixed numbers, so the test
    // does not depend on where the count began.
    EXPECT_EQ(records[1].serialNum, KavriVirtualDisplay::serialAfter(records[0].serialNum));
    EXPECT_NE(records[0].serialNum, 0u);
    // Zero is never handed out: the count wraps from the largest 32-bit value to 1, and a starting
    // value of 0 is raised to 1.
    EXPECT_EQ(KavriVirtualDisplay::serialAfter(0xFFFFFFFF), 1u);
    EXPECT_EQ(KavriVirtualDisplay::serialAfter(41), 42u);
    EXPECT_EQ(KavriVirtualDisplay::firstSerial(0), 1u);
    EXPECT_EQ(KavriVirtualDisplay::firstSerial(1), 1u);
    EXPECT_EQ(KavriVirtualDisplay::firstSerial(2), 2u);
}

// The signature uses Objective-C type codes, and its count includes the receiver "@" and the
// selector ":", so 3 means one real argument. Calling a method through the wrong form is
// undefined, so any other shape is passed over, and create still succeeds without it.
TEST_F(KavriVirtualDisplayTest, SerialNumberMethodOnlyWithItsExactForm) {
    struct Row {
        const char* name;
        MethodSignature signature;
        bool sent;
    } rows[] = {
        {"one unsigned int, no result", {3, {"@", ":", "I"}, "v"}, true},
        {"signed int", {3, {"@", ":", "i"}, "v"}, false},
        {"returns a value", {3, {"@", ":", "I"}, "@"}, false},
        {"two arguments", {4, {"@", ":", "I", "I"}, "v"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Behaviour behaviour;
        behaviour.serialNumberMethod = row.signature;
        displays_.setVirtualDisplayBehaviour(behaviour);
        auto display = KavriVirtualDisplay::create(2732, 2048, 60);
        ASSERT_TRUE(display);
        const auto record = newest();
        EXPECT_EQ(record.serialNumber.has_value(), row.sent);
        if (row.sent) {
            EXPECT_EQ(*record.serialNumber, record.serialNum);
            // Index 4 follows the name, vendor, product and setSerialNum: calls at 0 to 3.
            EXPECT_EQ(record.descriptorCalls[4], "setSerialNumber:") << "right after setSerialNum:";
        }
    }
}

TEST_F(KavriVirtualDisplayTest, ModeKeeperSetsTheWantedModeBack) {
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    DisplayModeRef other;
    // Picks the mode 1366 pixels wide, which differs from the wanted 2732, so the keeper has
    // something to correct.
    for (const auto& mode : displays_.copyAllDisplayModes(id, true)) {
        if (mode->pixelWidth == 1366) other = mode;
    }
    ASSERT_TRUE(other);
    ASSERT_EQ(displays_.setDisplayMode(id, other), 0);
    // Stopping just short of 0.25 s shows that the keeper works on its timer and does not react at
    // once; the next 0.01 s completes the period.
    queue_->advance(0.24);
    EXPECT_EQ(currentMode(id), other);
    queue_->advance(0.01);
    EXPECT_EQ(currentMode(id)->pixelWidth, 2732u);
    EXPECT_EQ(displays_.displayBounds(id).size, (Size{1366, 1024}));
}

TEST_F(KavriVirtualDisplayTest, ModeKeeperLeavesTheWantedModeAlone) {
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    // Taken after create, which sets a mode itself, so only switches made by the keeper would
    // raise the count.
    const int switches = displays_.modeSwitches();
    queue_->advance(1.0);
    EXPECT_EQ(displays_.modeSwitches(), switches) << "four rounds, nothing to set";
    EXPECT_EQ(currentMode(display->displayID())->pixelWidth, 2732u);
}

// The difference must be less than 0.5 Hz: 60.4 is 0.4 away and is taken, while 60.5 and 59.5 are
// exactly 0.5 away and are not.
TEST_F(KavriVirtualDisplayTest, ModeKeeperTakesOnlyAModeWithinHalfAHertz) {
    struct Row {
        double rate;
        bool taken;
    } rows[] = {{60.4, true}, {59.6, true}, {60.5, false}, {59.5, false}, {120, false}};
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        // Each row starts on the 1366 mode, so a width of 2732 afterwards can only come from the
        // keeper's round.
        displays_.setModes(id, {{2732, 2048, 1366, 1024, row.rate, true}, {1366, 1024, 1366, 1024, 60, false}}, 1);
        queue_->advance(0.25);
        EXPECT_EQ(currentMode(id)->pixelWidth, row.taken ? 2732u : 1366u);
    }
}

TEST_F(KavriVirtualDisplayTest, ResizesInPlaceWithinTheLargerSide) {
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    // Asking for the present size succeeds without applying settings, so the count stays at the
    // one set applied by create.
    EXPECT_TRUE(display->resize(2732, 2048));
    EXPECT_EQ(newest().appliedModes.size(), 1u) << "the current size touches nothing";

    // Portrait fits because the limit is the longer side from creation, 2732, for both directions.
    EXPECT_TRUE(display->resize(2048, 2732));
    EXPECT_EQ(display->displayID(), id);
    EXPECT_EQ(displays_.displayBounds(id).size, (Size{1024, 1366}));
    using Mode = std::tuple<std::uint32_t, std::uint32_t, double>;
    EXPECT_EQ(newest().appliedModes.back(), (std::vector<Mode>{{1024, 1366, 60}})) << "no rotated copy";
    queue_->advance(0.25);
    EXPECT_EQ(currentMode(id)->pixelWidth, 2048u) << "the keeper holds the new size";

    // 2734 passes that limit in either direction, 2047 is odd and 0 is empty; each is refused and
    // the targets stay at 2048 by 2732.
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{2734, 2048}, {2048, 2734}, {2047, 2732}, {0, 2732}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_FALSE(display->resize(w, h));
    }
    EXPECT_EQ(display->targetWidth(), 2048u);
}

TEST_F(KavriVirtualDisplayTest, FailedResizeKeepsTheOldTargets) {
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    // The unary plus turns each lambda into a plain function pointer. Without it the four have
    // different types and cannot share one braced list.
    for (auto change : {+[](Behaviour& b) { b.applyRefused = true; }, +[](Behaviour& b) { b.modesNeverAppear = true; },
                        +[](Behaviour& b) { b.setModeFails = true; }, +[](Behaviour& b) { b.modeRefused = true; }}) {
        Behaviour behaviour;
        change(behaviour);
        displays_.setVirtualDisplayBehaviour(behaviour);
        // The size itself is valid, even and within 2732, so the refusal comes from the simulated
        // failure. The targets may change only once every step has worked, since they describe the
        // mode in force.
        EXPECT_FALSE(display->resize(2048, 1536));
        EXPECT_EQ(display->targetWidth(), 2732u);
        EXPECT_EQ(display->targetHeight(), 2048u);
    }
}

TEST_F(KavriVirtualDisplayTest, InvalidateRemovesTheDisplayOnItsQueueOnce) {
    auto display = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    display->invalidate();
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_EQ(displays_.displayBounds(id), Rect{});
    EXPECT_EQ(displays_.displays().size(), 1u);
    // The release has already run on the display's queue when invalidate returns, as the test has
    // not advanced the queue.
    EXPECT_TRUE(newest().releasedOnItsQueue);
    // A second call must do nothing, and the destructor below runs on an object that is already
    // invalid.
    display->invalidate();
    EXPECT_FALSE(display->resize(2048, 2732));
    display.reset();
    // A keeper timer left behind would still be waiting in the queue here.
    EXPECT_EQ(queue_->pending(), 0u) << "the keeper stopped";

    auto dropped = KavriVirtualDisplay::create(2732, 2048, 60);
    ASSERT_TRUE(dropped);
    // Dropping the last owner without calling invalidate must remove the display as well.
    dropped.reset();
    EXPECT_EQ(displays_.liveVirtualDisplays(), 0);
}

}  // namespace
}  // namespace kavri
