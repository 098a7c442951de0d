/*
 * Tables of inputs and expected results for the rules that pick a remote display mode, decide
 * whether the primary display must change, and update the status afterwards. The policy calls are
 * static and take all they need as arguments, so each row stands alone. resolve answers a request,
 * automaticAction names the step to take, automaticState folds in its outcome, and
 * afterWindowRecovery folds in the outcome of moving windows. The last test covers the list of
 * sizes a virtual display offers.
 */
#include "KavriMac/media/host_display_policy.hpp"

#include <gtest/gtest.h>

#include "KavriMac/media/virtual_display_modes.hpp"

namespace kavri {
namespace {

using Mode = RemoteDisplayMode;
using Status = RemoteDisplayStatus;
using Action = HostDisplayPolicy::AutomaticAction;
using Displays = std::optional<std::vector<HostDisplayPresence>>;

// The flags go by position: the first is false for the inactive display, the second is true for
// the sleeping one, and the third is true for our own virtual one. A display counts as physical
// and in use only with true, false, false.
const HostDisplayPresence physical{true, false, false};
const HostDisplayPresence asleep{true, true, false};
const HostDisplayPresence inactive{false, false, false};
const HostDisplayPresence ownVirtual{true, false, true};
// A list known to be empty differs from std::nullopt, which means the displays are unknown. With
// automatic mode the first resolves to solo and the second to extended.
const Displays empty = std::vector<HostDisplayPresence>{};

std::string describe(const RemoteDisplayState& state) {
    return std::string(toString(state.mode)) + "/" + std::string(toString(state.status));
}

TEST(HostDisplayPolicyTest, Resolve) {
    struct Row {
        const char* name;
        Mode requested;
        Displays displays;
        bool automaticEnabled;
        bool virtualAvailable;
        RemoteDisplayState expected;
    };
    // The rows fix the order of the checks. Mirror wins whatever the flags say. A disabled
    // automatic mode is reported before a missing virtual display, as the second row has both. The
    // automatic flag matters to automatic requests alone, so solo passes with it off.
    const Row rows[] = {
        {"mirror always mirrors", Mode::mirror, std::nullopt, false, false, {Mode::mirror, Status::ready}},
        {"disabled beats unavailable", Mode::automatic, Displays{{physical}}, false, false,
         {Mode::mirror, Status::disabled}},
        {"extended without virtual", Mode::extended, empty, true, false, {Mode::mirror, Status::virtualUnavailable}},
        {"solo with disabled automatic", Mode::solo, Displays{{physical}}, false, true, {Mode::solo, Status::ready}},
        {"extended", Mode::extended, std::nullopt, true, true, {Mode::extended, Status::ready}},
        {"automatic, unknown displays", Mode::automatic, std::nullopt, true, true, {Mode::extended, Status::ready}},
        {"automatic, empty list", Mode::automatic, empty, true, true, {Mode::solo, Status::ready}},
        {"automatic, physical in use", Mode::automatic, Displays{{ownVirtual, physical}}, true, true,
         {Mode::extended, Status::ready}},
        {"automatic, only own virtual", Mode::automatic, Displays{{ownVirtual}}, true, true, {Mode::solo, Status::ready}},
        {"automatic, asleep or inactive", Mode::automatic, Displays{{asleep, inactive}}, true, true,
         {Mode::solo, Status::ready}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto state = HostDisplayPolicy::resolve(row.requested, row.displays, row.automaticEnabled,
                                                      row.virtualAvailable);
        EXPECT_EQ(state, row.expected) << describe(state);
    }
}

TEST(HostDisplayPolicyTest, AutomaticAction) {
    // An unknown list leads to no action for either flag, so a failed query cannot move the
    // primary display.
    EXPECT_EQ(HostDisplayPolicy::automaticAction(std::nullopt, true), Action::none);
    EXPECT_EQ(HostDisplayPolicy::automaticAction(std::nullopt, false), Action::none);
    // The four known cases form a square. A usable physical display with true asks for recovery,
    // no usable one with false asks for promotion, and the other two are already settled. The
    // sleeping display does not count as usable.
    EXPECT_EQ(HostDisplayPolicy::automaticAction(Displays{{physical}}, true), Action::recoverPhysical);
    EXPECT_EQ(HostDisplayPolicy::automaticAction(Displays{{physical}}, false), Action::none);
    EXPECT_EQ(HostDisplayPolicy::automaticAction(Displays{{asleep, ownVirtual}}, true), Action::none);
    EXPECT_EQ(HostDisplayPolicy::automaticAction(Displays{{asleep, ownVirtual}}, false), Action::promoteRemote);
}

TEST(HostDisplayPolicyTest, AutomaticState) {
    struct Row {
        const char* name;
        Status previous;
        bool remoteIsPrimary;
        Displays displays;
        // Three outcomes: true and false report an action that ran, and std::nullopt says none was
        // needed.
        std::optional<bool> succeeded;
        RemoteDisplayState expected;
    };
    // A failure replaces the earlier status with primaryUnavailable. A success clears that status
    // only and keeps windowsUnavailable. Without an action, primaryUnavailable goes away only when
    // the display list is known and agrees with remoteIsPrimary: a physical display with false, or
    // none in use with true.
    const Row rows[] = {
        {"failed action", Status::windowsUnavailable, true, empty, false, {Mode::solo, Status::primaryUnavailable}},
        {"failed action from ready", Status::ready, false, std::nullopt, false,
         {Mode::extended, Status::primaryUnavailable}},
        {"success clears primary", Status::primaryUnavailable, true, empty, true, {Mode::solo, Status::ready}},
        {"success keeps windows", Status::windowsUnavailable, true, empty, true,
         {Mode::solo, Status::windowsUnavailable}},
        {"no action, settled", Status::primaryUnavailable, true, Displays{{ownVirtual}}, std::nullopt,
         {Mode::solo, Status::ready}},
        {"no action, physical back and remote not primary", Status::primaryUnavailable, false, Displays{{physical}},
         std::nullopt, {Mode::extended, Status::ready}},
        {"no action, not settled", Status::primaryUnavailable, false, Displays{{ownVirtual}}, std::nullopt,
         {Mode::extended, Status::primaryUnavailable}},
        {"no action, unknown displays", Status::primaryUnavailable, true, std::nullopt, std::nullopt,
         {Mode::solo, Status::primaryUnavailable}},
        {"no action keeps legacy", Status::legacy, false, Displays{{physical}}, std::nullopt,
         {Mode::extended, Status::legacy}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous mode is extended in every row, so the solo results show that the mode is
        // worked out anew from remoteIsPrimary.
        const auto state = HostDisplayPolicy::automaticState({Mode::extended, row.previous}, row.remoteIsPrimary,
                                                             row.displays, row.succeeded);
        EXPECT_EQ(state, row.expected) << describe(state);
    }
}

TEST(HostDisplayPolicyTest, AfterWindowRecovery) {
    const HostWindowRecoveryResult complete{3, 0, HostWindowRecoveryStatus::complete};
    const HostWindowRecoveryResult refused{0, 2, HostWindowRecoveryStatus::permissionRequired};
    struct Row {
        Status before;
        HostWindowRecoveryResult result;
        Status after;
    };
    // primaryUnavailable outlasts both a refused and a complete recovery, since moving windows
    // does not mend it. A complete recovery turns windowsUnavailable into ready and leaves
    // disabled alone. An unsuccessful one overwrites ready and legacy.
    const Row rows[] = {
        {Status::primaryUnavailable, refused, Status::primaryUnavailable},
        {Status::primaryUnavailable, complete, Status::primaryUnavailable},
        {Status::ready, refused, Status::windowsUnavailable},
        {Status::windowsUnavailable, complete, Status::ready},
        {Status::ready, complete, Status::ready},
        {Status::disabled, complete, Status::disabled},
        {Status::legacy, {0, 0, HostWindowRecoveryStatus::unavailable}, Status::windowsUnavailable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(toString(row.before)) + " + " + std::string(toString(row.result.status)));
        EXPECT_EQ(HostDisplayPolicy::afterWindowRecovery({Mode::solo, row.before}, row.result),
                  (RemoteDisplayState{Mode::solo, row.after}));
    }
}

TEST(VirtualDisplayModesTest, SizesAndSupport) {
    // Turning a square gives the same size, so it is listed once and not twice.
    const VirtualDisplayModes square(1920, 1920);
    EXPECT_EQ(square.sizes.size(), 1u);
    const VirtualDisplayModes ipad(2732, 2048);
    ASSERT_EQ(ipad.sizes.size(), 2u);
    EXPECT_EQ(ipad.sizes[1], (std::pair{2048, 2732}));
    // Each maximum is taken over both orientations: the larger of 2732 and 2048 is 2732 for the
    // width and for the height.
    EXPECT_EQ(ipad.maxPixelsWide(), 2732);
    EXPECT_EQ(ipad.maxPixelsHigh(), 2732);
    EXPECT_TRUE(ipad.supports(2048, 2732));
    // 2732x2732 is not in the list but passes, because support is judged by the two maxima and not
    // by a matching entry. 2734 is over the width maximum, however small the height.
    EXPECT_TRUE(ipad.supports(2732, 2732));
    EXPECT_FALSE(ipad.supports(2734, 100));
    EXPECT_FALSE(ipad.supports(0, 100));
    EXPECT_FALSE(ipad.supports(100, 0));

    // sizes can be emptied from outside, so the maxima must cope with no entries. They give 0, and
    // then even 1x1 is too large.
    VirtualDisplayModes none(10, 10);
    none.sizes.clear();
    EXPECT_EQ(none.maxPixelsWide(), 0);
    EXPECT_FALSE(none.supports(1, 1));
}

}  // namespace
}  // namespace kavri
