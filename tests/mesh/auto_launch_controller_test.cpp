/*
 * Checks how a controller keeps three things in step: the saved options, the registration of the
 * login item, and the flag that tells a normal quit from a crash. Options change through the
 * setters, which register or unregister with a simulated service and save to a real file in a
 * temporary folder. A quit is played by posting a notification to the center handed to the
 * controller.
 */
#include "KavriMac/mesh/auto_launch_controller.hpp"
#include "core/regular_file.hpp"
#include "platform/loginitems/simulated_login_items.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

constexpr const char* helperID = "test.kavri.helper";
constexpr const char* allowText = "시스템 설정에서 카브리 로그인 항목을 허용해 주세요.";
constexpr const char* refusedText = "로그인 항목을 등록하지 못했어요.";

class AutoLaunchControllerTest : public ::testing::Test {
protected:
    // The simulated items are one instance shared by the whole process, so they are reset on both
    // sides of a test to keep registrations from leaking into the next.
    void SetUp() override {
        store = AutoLaunchStore(root / "Trelmox");
        items().reset();
    }
    void TearDown() override { items().reset(); }

    static SimulatedLoginItems& items() { return SimulatedLoginItems::shared(); }
    static SimulatedLoginItems::Item item() { return items().item(helperID); }
    // Constructing a controller already rewrites the settings file, so a test that needs stored
    // options saves them before calling this.
    std::unique_ptr<AutoLaunchController> make() {
        return std::make_unique<AutoLaunchController>(store, LoginItemService::loginItem(helperID), center);
    }
    std::string file() const { return readRegularFile(store.folder() / "auto-launch.json", 4096).bytes; }

    // Must stay ahead of root, which is initialised from its path in declaration order.
    const testing::TemporaryFolder temporary{"kavri-controller"};
    const std::filesystem::path root = temporary.path();
    AutoLaunchStore store;
    NotificationCenter center;
};

// The file says cleanQuit false as soon as the controller exists, so a crash at a later point
// needs no further write to be recognised.
TEST_F(AutoLaunchControllerTest, FirstStartMarksTheRunUnclean) {
    auto controller = make();
    EXPECT_EQ(file(), R"({"openAtLogin":false,"cleanQuit":false})");
    EXPECT_FALSE(controller->openAtLogin());
    EXPECT_FALSE(controller->standby());
    EXPECT_EQ(controller->problem(), std::nullopt);
}

TEST_F(AutoLaunchControllerTest, StandbyOnThenOffRegistersThenUnregisters) {
    auto controller = make();
    int changes = 0;
    controller->setOnChange([&] { ++changes; });
    controller->setStandby(true);
    EXPECT_TRUE(controller->standby());
    EXPECT_EQ(item().status, LoginItemStatus::enabled);
    EXPECT_EQ(file(), R"({"openAtLogin":false,"cleanQuit":false,"standby":true})");
    controller->setStandby(false);
    EXPECT_FALSE(controller->standby());
    EXPECT_EQ(item().status, LoginItemStatus::notRegistered);
    EXPECT_EQ(item().registrations, 1);
    EXPECT_EQ(item().unregistrations, 1);
    EXPECT_EQ(file(), R"({"openAtLogin":false,"cleanQuit":false,"standby":false})");
    EXPECT_GE(changes, 2);
}

TEST_F(AutoLaunchControllerTest, HelperStaysWhileEitherOptionIsOn) {
    auto controller = make();
    controller->setOpenAtLogin(true);
    controller->setStandby(true);
    controller->setOpenAtLogin(false);
    EXPECT_EQ(item().status, LoginItemStatus::enabled);
    EXPECT_EQ(item().registrations, 1) << "an enabled helper is not registered again";
    EXPECT_FALSE(controller->openAtLogin());
    EXPECT_TRUE(controller->standby());
}

// The saved options are on, but after the reset no helper is registered. The getters need both, so
// they answer false, while the file keeps the options and only cleanQuit changes.
TEST_F(AutoLaunchControllerTest, OptionsShowOffWhenTheHelperWasRemovedOutside) {
    store.save(AutoLaunchSettings{true, true, true});
    auto controller = make();
    EXPECT_FALSE(controller->openAtLogin());
    EXPECT_FALSE(controller->standby());
    EXPECT_EQ(file(), R"({"openAtLogin":true,"cleanQuit":false,"standby":true})");
}

TEST_F(AutoLaunchControllerTest, ApprovalNeededShowsTheProblemAndOpensSettings) {
    items().change(helperID, [](auto& item) { item.needsApproval = true; });
    auto controller = make();
    controller->setOpenAtLogin(true);
    EXPECT_TRUE(controller->openAtLogin()) << "requires approval counts as registered";
    EXPECT_EQ(controller->problem(), allowText);
    EXPECT_EQ(item().settingsOpened, 1);
    controller->setStandby(true);  // registers again, since the status is not enabled
    EXPECT_EQ(item().registrations, 2);
    EXPECT_EQ(item().settingsOpened, 2);
}

TEST_F(AutoLaunchControllerTest, RefusedRegistrationKeepsTheOldSettings) {
    auto controller = make();
    items().change(helperID, [](auto& item) { item.refuse = true; });
    controller->setOpenAtLogin(true);
    EXPECT_FALSE(controller->openAtLogin());
    EXPECT_EQ(controller->problem(), refusedText);
    EXPECT_EQ(file(), R"({"openAtLogin":false,"cleanQuit":false})");
    // refresh() clears the message although the item would still refuse, so the text reports the
    // last attempt and not a lasting state.
    controller->refresh();
    EXPECT_EQ(controller->problem(), std::nullopt);
    items().change(helperID, [](auto& item) { item.refuse = false; });
    controller->setOpenAtLogin(true);
    EXPECT_TRUE(controller->openAtLogin());
}

TEST_F(AutoLaunchControllerTest, NormalQuitMarksCleanAndKeepsOptions) {
    auto controller = make();
    controller->setOpenAtLogin(true);
    controller->setStandby(true);
    center.post(applicationWillTerminateNotification);
    EXPECT_EQ(store.settings(), (AutoLaunchSettings{true, true, true}));
    controller.reset();
    // Saved after the controller is gone and with cleanQuit false, so a leftover observer would
    // give itself away by turning it to true.
    store.save(AutoLaunchSettings{false, false, std::nullopt});
    center.post(applicationWillTerminateNotification);
    EXPECT_EQ(store.settings().cleanQuit, false) << "a controller that is gone observes nothing";
}

TEST(AutoLaunchControllerIdentifier, FallsBackWithoutABundleIdentifier) {
    EXPECT_EQ(AutoLaunchController::helperIdentifier(), "com.quendrall.mornvale.mac.helper");
}

}  // namespace
}  // namespace kavri
