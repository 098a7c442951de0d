/*
 * Drives login items through LoginItemService and checks the results in
 * SimulatedLoginItems::shared(), one store of items keyed by identifier. Tests steer an item by
 * changing its flags in that store, then act through the service and read back its status or its
 * counters. The store outlives a single test, so the fixture resets it on both sides of each one.
 */
#include "platform/loginitems/simulated_login_items.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class SimulatedLoginItemsTest : public ::testing::Test {
protected:
    void SetUp() override { SimulatedLoginItems::shared().reset(); }
    void TearDown() override { SimulatedLoginItems::shared().reset(); }
};

TEST_F(SimulatedLoginItemsTest, RegistrationsByIdentifier) {
    auto helper = LoginItemService::loginItem("a.helper");
    auto other = LoginItemService::loginItem("b.helper");
    EXPECT_EQ(helper->status(), LoginItemStatus::notRegistered);
    helper->registerItem();
    EXPECT_EQ(helper->status(), LoginItemStatus::enabled);
    EXPECT_EQ(LoginItemService::loginItem("a.helper")->status(), LoginItemStatus::enabled) << "one database";
    EXPECT_EQ(other->status(), LoginItemStatus::notRegistered);
    helper->unregisterItem();
    EXPECT_EQ(helper->status(), LoginItemStatus::notRegistered);
    // The counters keep the history: the status is back where it began, yet one call of each kind
    // is on record.
    auto item = SimulatedLoginItems::shared().item("a.helper");
    EXPECT_EQ(item.registrations, 1);
    EXPECT_EQ(item.unregistrations, 1);
}

TEST_F(SimulatedLoginItemsTest, ApprovalAndRefusal) {
    auto helper = LoginItemService::loginItem("a.helper");
    // Set before registering, since the flag decides whether the registration ends as enabled or
    // as requiresApproval.
    SimulatedLoginItems::shared().change("a.helper", [](auto& item) { item.needsApproval = true; });
    helper->registerItem();
    EXPECT_EQ(helper->status(), LoginItemStatus::requiresApproval);
    helper->openSystemSettingsLoginItems();
    EXPECT_EQ(SimulatedLoginItems::shared().item("a.helper").settingsOpened, 1);

    SimulatedLoginItems::shared().change("a.helper", [](auto& item) { item.refuse = true; });
    EXPECT_THROW(helper->unregisterItem(), std::runtime_error);
    EXPECT_EQ(helper->status(), LoginItemStatus::requiresApproval) << "a refusal changes nothing";
    // The call that threw is not counted.
    EXPECT_EQ(SimulatedLoginItems::shared().item("a.helper").unregistrations, 0);
}

}  // namespace
}  // namespace kavri
