/*
 * Checks the simulated accessibility tree that stands in for the system's: reading and writing
 * attributes, time-outs, refusals, actions and a hook that runs during requests. Tests build the
 * tree with the set-up calls and then use it through the same kind of calls a client would make.
 * Values belong to the element in the tree, while a time-out belongs to the single reference it
 * was set on.
 */
#include "platform/accessibility/simulated_accessibility.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

// The simulation is one object shared by the whole process, so it is reset before and after each
// test to keep elements, hooks and refusals from leaking into the next.
class SimulatedAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { ax.reset(); }
    void TearDown() override { ax.reset(); }

    SimulatedAccessibility& ax = SimulatedAccessibility::shared();
};

TEST_F(SimulatedAccessibilityTest, ReadsTheTreeThroughFreshReferences) {
    AXElement root = ax.addApplication(42);
    AXElement field = ax.addElement(42);
    ax.setAttribute(root, "AXFocusedUIElement", field);
    ax.setAttribute(field, "AXValue", std::string("가나"));
    // The last argument makes the attribute settable. Without it an attribute can only be read, as
    // AXValue shows below.
    ax.setAttribute(field, "AXSelectedTextRange", AXRange{2, 0}, true);

    AXElement app = ax.createApplication(42);
    app.setMessagingTimeout(0.02f);
    AXRead focused = ax.copyAttributeValue(app, "AXFocusedUIElement");
    ASSERT_NE(focused.element(), nullptr);
    EXPECT_EQ(*focused.element(), field);
    EXPECT_EQ(focused.element()->messagingTimeout(), 0.0f);  // a new reference
    EXPECT_EQ(*ax.copyAttributeValue(*focused.element(), "AXValue").string(), "가나");
    EXPECT_EQ(*ax.copyAttributeValue(field, "AXSelectedTextRange").range(), (AXRange{2, 0}));
    EXPECT_TRUE(ax.isAttributeSettable(field, "AXSelectedTextRange").settable);
    EXPECT_FALSE(ax.isAttributeSettable(field, "AXValue").settable);
    // An attribute that was never set answers with an error, not with an empty success.
    EXPECT_EQ(ax.copyAttributeValue(field, "AXRole").error, AXErrorCode::noValue);
}

TEST_F(SimulatedAccessibilityTest, WritesOnlySettableAttributesAndRecordsThem) {
    AXElement field = ax.addElement(ax.addApplication(7).pid());
    ax.setAttribute(field, "AXSelectedTextRange", AXRange{3, 0}, true);
    ax.setAttribute(field, "AXValue", std::string("abc"));

    EXPECT_EQ(ax.setAttributeValue(field, "AXSelectedTextRange", AXRange{1, 0}), AXErrorCode::success);
    EXPECT_EQ(ax.setAttributeValue(field, "AXValue", std::string("x")), AXErrorCode::attributeUnsupported);
    // The forced failure applies although the attribute is settable, and the stored range stays at
    // {1, 0} from the first write.
    ax.failWrite(field, "AXSelectedTextRange", AXErrorCode::failure);
    EXPECT_EQ(ax.setAttributeValue(field, "AXSelectedTextRange", AXRange{2, 0}), AXErrorCode::failure);

    EXPECT_EQ(std::get<AXRange>(*ax.attribute(field, "AXSelectedTextRange")), (AXRange{1, 0}));
    auto requests = ax.requests();
    // Refused and failed writes are recorded too, which makes three. Building the tree and looking
    // at it through attribute add no entries.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, SimulatedAccessibility::Request::Kind::write);
    EXPECT_EQ(std::get<AXRange>(*requests[0].value), (AXRange{1, 0}));
    EXPECT_EQ(requests[2].result, AXErrorCode::failure);
}

TEST_F(SimulatedAccessibilityTest, SlowApplicationsTimeOutAndRefusingOnesFail) {
    AXElement root = ax.addApplication(9);
    ax.setAttribute(root, "AXRole", std::string("AXApplication"));
    // Every answer of this application takes 0.05 seconds. A reference limited to 0.02 gives up
    // with cannotComplete, while one with no limit set gets its answer.
    ax.setAnswerTime(9, 0.05);

    AXElement patient = ax.createApplication(9);
    EXPECT_TRUE(ax.copyAttributeValue(patient, "AXRole").ok());
    AXElement hurried = ax.createApplication(9);
    ax.setMessagingTimeout(hurried, 0.02f);
    EXPECT_EQ(ax.copyAttributeValue(hurried, "AXRole").error, AXErrorCode::cannotComplete);
    EXPECT_TRUE(ax.copyAttributeValue(patient, "AXRole").ok());  // time-outs belong to references

    // A refusal covers the whole application, so it also hits the reference that had worked until
    // now. Process 10 was never added and answers cannotComplete.
    ax.setRefusal(9, AXErrorCode::apiDisabled);
    EXPECT_EQ(ax.copyAttributeValue(patient, "AXRole").error, AXErrorCode::apiDisabled);
    EXPECT_EQ(ax.copyAttributeValue(ax.createApplication(10), "AXRole").error, AXErrorCode::cannotComplete);
}

TEST_F(SimulatedAccessibilityTest, ActionsArePerformedOnlyWhenOffered) {
    AXElement item = ax.addElement(ax.addApplication(3).pid());
    ax.setActions(item, {"AXPress"});
    EXPECT_EQ(ax.copyActionNames(item).names, std::vector<std::string>{"AXPress"});
    EXPECT_EQ(ax.performAction(item, "AXPress"), AXErrorCode::success);
    EXPECT_EQ(ax.performAction(item, "AXShowMenu"), AXErrorCode::actionUnsupported);
    // An offered action can be made to fail. One that is not offered gives actionUnsupported
    // instead, as above.
    ax.setActionResult(item, "AXPress", AXErrorCode::cannotComplete);
    EXPECT_EQ(ax.performAction(item, "AXPress"), AXErrorCode::cannotComplete);
}

TEST_F(SimulatedAccessibilityTest, HookMayChangeTheTreeBetweenCalls) {
    AXElement field = ax.addElement(ax.addApplication(4).pid());
    ax.setAttribute(field, "AXSelectedTextRange", AXRange{0, 1}, true);
    int reads = 0;
    // The hook runs after a read has fetched its value but before the caller gets it. The change
    // made during the second read is therefore seen only by the third: {0, 1}, {0, 1}, then {1,
    // 0}. This lets a test place a change exactly between two calls.
    ax.setHook([&](const SimulatedAccessibility::Request& request) {
        if (request.kind == SimulatedAccessibility::Request::Kind::read && ++reads == 2) {
            ax.setAttribute(field, "AXSelectedTextRange", AXRange{1, 0}, true);
        }
    });
    EXPECT_EQ(*ax.copyAttributeValue(field, "AXSelectedTextRange").range(), (AXRange{0, 1}));
    EXPECT_EQ(*ax.copyAttributeValue(field, "AXSelectedTextRange").range(), (AXRange{0, 1}));
    EXPECT_EQ(*ax.copyAttributeValue(field, "AXSelectedTextRange").range(), (AXRange{1, 0}));
}

}  // namespace
}  // namespace kavri
