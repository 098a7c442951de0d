/*
 * Plays timed key events into KeyboardForwarding and compares the steps it answers with, then
 * checks the owner and epoch kept by KeyboardEventRoute. One press can arrive several times: as a
 * physical event, a user-interface event, a key command or a later fallback. These roads share the
 * held keys, the recorded presses and releases and the reset time, so a press delivered by one can
 * be dropped on another. Times are plain numbers handed in by the caller, so results depend on
 * their order and spacing. Table rows each get a fresh object, because earlier calls change what
 * later ones return.
 */
#include "KavriMac/device/keyboard/keyboard_forwarding.hpp"

#include "KavriMac/device/keyboard/keyboard_event_route.hpp"
#include "tests/device/keyboard/key_steps.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using test::down;
using test::Steps;
using test::steps;
using test::up;

// The code of A is 0, so zero is a real key here and cannot stand for "no key".
constexpr std::uint16_t letterA = 0;
constexpr std::uint16_t tab = 48;
constexpr std::uint16_t space = 49;
// Command has two codes, 54 on the right and 55 on the left. Being the lowest modifier code, 54
// comes first wherever modifiers are sent in ascending order.
constexpr std::uint16_t rightCommand = 54;
constexpr std::uint16_t command = 55;
constexpr std::uint16_t shift = 56;
constexpr std::uint16_t capsLock = 57;
constexpr std::uint16_t option = 58;
constexpr std::uint16_t control = 59;

// An event counts only if it is strictly later than the last reset: after reset(10), time 10 is
// refused and 10.001 is accepted. Before the first reset even -1e300 passes.
TEST(KeyboardForwarding, EventsAtTheResetAreIgnored) {
    KeyboardForwarding keyboard;
    EXPECT_TRUE(keyboard.acceptsEvent(-1e300));
    EXPECT_TRUE(steps(keyboard.reset(10)).empty());
    EXPECT_EQ(keyboard.generation(), 1u);
    EXPECT_FALSE(keyboard.acceptsEvent(10));
    EXPECT_TRUE(keyboard.acceptsEvent(10.001));
    // These three calls must drop an event at time 10 without recording it. Otherwise heldKeys
    // would list a key for which no down was sent.
    EXPECT_TRUE(keyboard.press(letterA, true, false, std::nullopt, 10).empty());
    EXPECT_TRUE(keyboard.physicalKey(option, true, false, 10).empty());
    EXPECT_TRUE(keyboard.synchronizeModifiers({shift}, 10).empty());
    EXPECT_TRUE(keyboard.heldKeys().empty());
    EXPECT_EQ(steps(keyboard.press(letterA, true, false, std::nullopt, 10.001)), Steps{down(letterA)});
    // The plain road is not filtered, but a physical release at the reset is still ignored.
    keyboard.key(12, true, std::nullopt, 10);
    EXPECT_TRUE(keyboard.physicalKey(12, false, false, 10).empty());
    EXPECT_TRUE(keyboard.heldKeys().contains(12));
}

TEST(KeyboardForwarding, EachKeyGoesDownAndUpOnce) {
    KeyboardForwarding keyboard;
    Steps sent;
    // Four events make two steps. The down at 1.1 finds A already held and the up at 1.3 finds it
    // already released, so both give nothing.
    for (auto [isDown, time] : {std::pair{true, 1.0}, {true, 1.1}, {false, 1.2}, {false, 1.3}}) {
        for (const auto& step : steps(keyboard.press(letterA, isDown, false, std::nullopt, time))) sent.push_back(step);
    }
    EXPECT_EQ(sent, (Steps{down(letterA), up(letterA)}));

    // A second down of a held Shift only moves its delivered time.
    EXPECT_EQ(steps(keyboard.press(shift, true, false, std::nullopt, 2)), Steps{down(shift)});
    EXPECT_TRUE(keyboard.press(shift, true, false, std::nullopt, 3).empty());
    // ownsPress needs the key to be held and the time to be at or after its delivered down. With
    // that down now at 3, time 2.5 is too early and 3 fits; A is no longer held, so it fails at
    // any such time.
    EXPECT_FALSE(keyboard.ownsPress(shift, 2.5));
    EXPECT_TRUE(keyboard.ownsPress(shift, 3));
    EXPECT_FALSE(keyboard.ownsPress(letterA, 3));
    // An earlier down of a held modifier never lowers it.
    EXPECT_TRUE(keyboard.press(shift, true, false, std::nullopt, 2.2).empty());
    // The delivered time is still 3, so 2.9 is refused. Had the down at 2.2 lowered it, the stale
    // ups at 2.9 and 2.95 would release the key.
    EXPECT_FALSE(keyboard.ownsPress(shift, 2.9));

    // An up stamped before the delivered down leaves the key held, on both roads.
    EXPECT_TRUE(keyboard.press(shift, false, false, std::nullopt, 2.9).empty());
    EXPECT_TRUE(keyboard.physicalKey(shift, false, false, 2.95).empty());
    EXPECT_TRUE(keyboard.heldKeys().contains(shift));
    // Equality counts as a match: an up stamped 3 ends the hold whose down was delivered at 3.
    EXPECT_EQ(steps(keyboard.press(shift, false, false, std::nullopt, 3)), Steps{up(shift)});
    EXPECT_TRUE(keyboard.heldKeys().empty());
}

// A user-interface down can reach the object after the physical release of the same press. An
// ordinary key or Caps Lock is then sent as a whole tap, so the press is not lost and nothing
// stays held. A late Shift or Option is dropped.
TEST(KeyboardForwarding, LateUserInterfaceDownsAfterAPhysicalRelease) {
    struct Case {
        std::uint16_t code;
        Steps sent;
    };
    const Case cases[] = {
        {shift, {}},
        {option, {}},
        {letterA, {down(letterA), up(letterA)}},
        {capsLock, {down(capsLock), up(capsLock)}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.code);
        KeyboardForwarding keyboard;
        EXPECT_TRUE(keyboard.physicalKey(row.code, false, false, 5).empty());
        EXPECT_EQ(steps(keyboard.press(row.code, true, false, std::nullopt, 4.99)), row.sent);
        EXPECT_TRUE(keyboard.heldKeys().empty());
        // A down stamped exactly 5 still belongs to the press released at 5. Getting the same
        // answer as for 4.99 also shows that serving one late down does not use up the recorded
        // release.
        EXPECT_EQ(steps(keyboard.press(row.code, true, false, std::nullopt, 5)), row.sent);
        EXPECT_TRUE(keyboard.heldKeys().empty());
        // A down after the release is a new press.
        EXPECT_EQ(steps(keyboard.press(row.code, true, false, std::nullopt, 5.01)), Steps{down(row.code)});
    }
}

// For a modifier, a release through press() leaves a mark as a physical one does. After the up at
// 2, downs stamped 1.5 and 2 are echoes of the finished press, and 2.1 starts a new one.
TEST(KeyboardForwarding, UserInterfaceReleaseOfAModifierStopsItsEchoes) {
    KeyboardForwarding keyboard;
    keyboard.press(control, true, false, std::nullopt, 1);
    EXPECT_EQ(steps(keyboard.press(control, false, false, std::nullopt, 2)), Steps{up(control)});
    EXPECT_TRUE(keyboard.press(control, true, false, std::nullopt, 1.5).empty());
    EXPECT_TRUE(keyboard.press(control, true, false, std::nullopt, 2).empty());
    EXPECT_EQ(steps(keyboard.press(control, true, false, std::nullopt, 2.1)), Steps{down(control)});
}

// physicalKey sends a down only for a modifier. Letters, Tab and Caps Lock give no step on this
// road and are left to the others, but a physical up releases any of these keys that is held.
TEST(KeyboardForwarding, PhysicalRoad) {
    struct Case {
        std::uint16_t code;
        bool commandShortcut;
        Steps sent;
    };
    const Case cases[] = {
        {letterA, false, {}},
        {tab, false, {}},
        {tab, true, {}},
        {capsLock, false, {}},
        {option, false, {down(option)}},
        {rightCommand, false, {down(rightCommand)}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.code);
        KeyboardForwarding keyboard;
        EXPECT_EQ(steps(keyboard.physicalKey(row.code, true, row.commandShortcut, 1)), row.sent);
        // The physical release ends a hold it did not start too, but only its own.
        keyboard.key(letterA, true, std::nullopt, 1);
        const Steps released = steps(keyboard.physicalKey(row.code, false, false, 2));
        // Three outcomes are possible. The A row releases the A put down through key(), the
        // modifier rows release the key they pressed themselves, and the Tab and Caps Lock rows
        // have nothing of their own to release. Outside the A row, A stays held.
        EXPECT_EQ(released, row.code == letterA ? Steps{up(letterA)} : row.sent.empty() ? Steps{} : Steps{up(row.code)});
        EXPECT_EQ(keyboard.heldKeys().contains(letterA), row.code != letterA);
    }
}

// The optional state passed to press and key becomes the third member of a step. Caps Lock's own
// down is given true yet equals a plain down, so the state is left out there, while A carries it.
TEST(KeyboardForwarding, CapsLockStateTravelsWithTheKeysThatReportIt) {
    KeyboardForwarding keyboard;
    EXPECT_EQ(steps(keyboard.press(capsLock, true, false, true, 1)), Steps{down(capsLock)});
    EXPECT_EQ(steps({keyboard.key(capsLock, false, false, 1.1)}), Steps{up(capsLock)});
    EXPECT_EQ(steps({keyboard.key(letterA, true, true, 1.2)}), (Steps{{letterA, true, true}}));
    // A physical release has no state to report. It also records 1.3 as the release time, which
    // makes the down at 1.25 below a late one that comes out as a tap.
    EXPECT_EQ(steps(keyboard.physicalKey(letterA, false, false, 1.3)), Steps{up(letterA)});

    // A tap assembled from a late down carries the state on both halves.
    EXPECT_EQ(steps(keyboard.press(letterA, true, false, true, 1.25)), (Steps{{letterA, true, true}, {letterA, false, true}}));
    EXPECT_EQ(steps(keyboard.press(letterA, true, false, false, 2)), (Steps{{letterA, true, false}}));
    EXPECT_EQ(steps(keyboard.press(letterA, false, false, false, 2.1)), (Steps{{letterA, false, false}}));
}

// One shortcut call holds the whole chord. Command 55 is wrapped around Tab or Space unless 54 or
// 55 is already held, other held modifiers make no difference, and a Tab that is itself held gives
// no steps.
TEST(KeyboardForwarding, KeyCommandChordsWithEitherCommandHeld) {
    struct Case {
        const char* name;
        std::set<std::uint16_t> held;
        std::uint16_t code;
        Steps sent;
    };
    const Case cases[] = {
        {"nothing held", {}, tab, {down(command), down(tab), up(tab), up(command)}},
        {"space", {}, space, {down(command), down(space), up(space), up(command)}},
        {"left Command held", {command}, tab, {down(tab), up(tab)}},
        {"right Command held", {rightCommand}, tab, {down(tab), up(tab)}},
        {"Shift held", {shift}, space, {down(command), down(space), up(space), up(command)}},
        {"Tab itself held", {tab}, tab, {}},
        {"not a shortcut key", {}, letterA, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        KeyboardForwarding keyboard;
        for (std::uint16_t code : row.held) keyboard.key(code, true, std::nullopt, 1);
        EXPECT_EQ(steps(keyboard.shortcut(row.code, 2)), row.sent);
        // The chord lets go of whatever it pressed and leaves an already held Command alone, so
        // the held keys are the same before and after.
        EXPECT_EQ(keyboard.heldKeys(), row.held);
    }
}

// The fallback sends the Command+Tab chord when no other road has delivered the press. The press
// must also be later than the last reset, and the generation passed in must still be the current
// one.
TEST(KeyboardForwarding, FallbackServesAnUndeliveredPhysicalPressOnce) {
    const Steps chord{down(command), down(tab), up(tab), up(command)};
    struct Case {
        const char* name;
        // Runs before the fallback at 10.3; answers the generation the fallback passes.
        std::function<std::uint64_t(KeyboardForwarding&)> before;
        double pressedAt;
        Steps sent;
    };
    // Close times count as one press: downs at 9.98, 9.97 and 9.96 lie within 0.05 of 10 and stop
    // the fallback. A fallback for 9.9 fails because the recorded press is at 10. In the old
    // generation row the reset is at 9, so the press at 10 is acceptable by time and the
    // generation alone refuses it.
    const Case cases[] = {
        {"press never delivered",
         [](KeyboardForwarding& k) {
             k.physicalKey(tab, true, true, 10);
             return k.generation();
         },
         10, chord},
        {"no physical record, nothing delivered", [](KeyboardForwarding& k) { return k.generation(); }, 10, chord},
        {"old generation",
         [](KeyboardForwarding& k) {
             const auto old = k.generation();
             k.reset(9);
             k.physicalKey(tab, true, true, 10);
             return old;
         },
         10, {}},
        {"pressed before the reset",
         [](KeyboardForwarding& k) {
             k.reset(10);
             return k.generation();
         },
         10, {}},
        {"another press time",
         [](KeyboardForwarding& k) {
             k.physicalKey(tab, true, true, 10);
             return k.generation();
         },
         9.9, {}},
        {"user interface delivered it",
         [](KeyboardForwarding& k) {
             k.physicalKey(tab, true, true, 10);
             k.press(tab, true, true, std::nullopt, 10.02);
             k.press(tab, false, true, std::nullopt, 10.1);
             return k.generation();
         },
         10, {}},
        {"user interface came first",
         [](KeyboardForwarding& k) {
             k.press(tab, true, true, std::nullopt, 9.98);
             k.press(tab, false, true, std::nullopt, 9.99);
             k.physicalKey(tab, true, true, 10);
             return k.generation();
         },
         10, {}},
        {"key command came first",
         [](KeyboardForwarding& k) {
             k.shortcut(tab, 9.97);
             k.physicalKey(tab, true, true, 10);
             return k.generation();
         },
         10, {}},
        {"delivered without a record",
         [](KeyboardForwarding& k) {
             k.press(tab, true, false, std::nullopt, 9.96);
             k.press(tab, false, false, std::nullopt, 9.97);
             return k.generation();
         },
         10, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        KeyboardForwarding keyboard;
        const auto generation = row.before(keyboard);
        EXPECT_EQ(steps(keyboard.fallback(tab, row.pressedAt, generation, 10.3)), row.sent);
        // Asking again gives nothing even in the two rows that sent the chord, so serving a press
        // must also mark it as delivered.
        EXPECT_TRUE(keyboard.fallback(tab, row.pressedAt, generation, 10.4).empty());
    }
}

TEST(KeyboardForwarding, PressWindowEdges) {
    // A user-interface down just inside the window of a physical press delivers it.
    KeyboardForwarding early;
    early.physicalKey(tab, true, true, 10);
    // The down is stamped 9.95, before the physical press it belongs to. The window therefore has
    // to reach backwards from the press as well.
    early.press(tab, true, false, std::nullopt, 10 - 0.05);
    early.press(tab, false, false, std::nullopt, 10);
    EXPECT_TRUE(early.fallback(tab, 10, early.generation(), 10.3).empty());

    // A Command shortcut's down just inside the window after a synthesised press's release.
    KeyboardForwarding late;
    late.physicalKey(tab, true, true, 1);
    late.shortcut(tab, 1.01);
    late.physicalKey(tab, false, false, 1.1);
    // The window is measured from the release. 1.15 is 0.15 after the press at 1 but 0.05 after
    // the release at 1.1, so this down is an echo of the chord sent at 1.01.
    EXPECT_TRUE(late.press(tab, true, true, std::nullopt, 1.1 + 0.05).empty());

    // A physical Tab without Command leaves the pending Command+Tab press alone.
    KeyboardForwarding plain;
    plain.physicalKey(tab, true, true, 10);
    plain.physicalKey(tab, true, false, 11);
    plain.physicalKey(letterA, true, true, 11);
    // The press at 10 is still waiting although a Tab without the Command flag and an A with it
    // arrived at 11. If either replaced the record, time 10 would no longer match and the chord
    // would be lost.
    EXPECT_EQ(steps(plain.fallback(tab, 10, plain.generation(), 11.2)),
              (Steps{down(command), down(tab), up(tab), up(command)}));
}

TEST(KeyboardForwarding, KeyCommandEchoAfterADeliveredRelease) {
    KeyboardForwarding keyboard;
    const Steps chord{down(command), down(tab), up(tab), up(command)};
    keyboard.physicalKey(tab, true, true, 1);
    EXPECT_EQ(steps(keyboard.shortcut(tab, 1.01)), chord);
    // The user-interface down of the same press is already served by the chord.
    EXPECT_TRUE(keyboard.press(tab, true, true, std::nullopt, 1.02).empty());
    // The chord has already released Tab, so no second up is sent. The time 1.1 is still recorded,
    // and the echo window starts from it.
    EXPECT_TRUE(keyboard.physicalKey(tab, false, false, 1.1).empty());
    // For a key command the window after the release is 0.1, twice the 0.05 used for
    // user-interface downs: 1.2 is swallowed and 1.201 starts a new chord.
    EXPECT_TRUE(keyboard.shortcut(tab, 1.2).empty());
    EXPECT_EQ(steps(keyboard.shortcut(tab, 1.201)), chord);
}

TEST(KeyboardForwarding, OrdinaryTabDownInsideASynthesisedPressIsForwarded) {
    KeyboardForwarding keyboard;
    keyboard.physicalKey(tab, true, true, 1);
    keyboard.shortcut(tab, 1.01);
    // The time falls inside the press, but the third argument is false, so this down is not marked
    // as a Command shortcut and is treated as a Tab of its own. The same call with true gives
    // nothing.
    EXPECT_EQ(steps(keyboard.press(tab, true, false, std::nullopt, 1.02)), Steps{down(tab)});
    // Outside the press's window a Command shortcut's Tab is a new press.
    KeyboardForwarding later;
    later.physicalKey(tab, true, true, 1);
    later.shortcut(tab, 1.01);
    later.physicalKey(tab, false, false, 1.1);
    // 1.151 is 0.051 after the release at 1.1, just past the window of 0.05.
    EXPECT_EQ(steps(later.press(tab, true, true, std::nullopt, 1.151)), Steps{down(tab)});
}

TEST(KeyboardForwarding, SynchronizeModifiersReleasesThenPresses) {
    KeyboardForwarding keyboard;
    keyboard.key(control, true, std::nullopt, 1);
    keyboard.key(capsLock, true, std::nullopt, 1);
    keyboard.key(letterA, true, std::nullopt, 1);
    // Releases come before presses, and presses go in ascending code order whatever the order of
    // the argument, so 54 precedes 56 and 62. A is not a modifier and is left alone.
    EXPECT_EQ(steps(keyboard.synchronizeModifiers({shift, capsLock, 62, 54}, 2)),
              (Steps{up(control), down(rightCommand), down(shift), down(62)}));
    EXPECT_EQ(keyboard.heldKeys(), (std::set<std::uint16_t>{letterA, rightCommand, shift, capsLock, 62}));
    // The set no longer names Caps Lock, yet no up is sent for it: a held Caps Lock is outside
    // what this call releases.
    EXPECT_TRUE(keyboard.synchronizeModifiers({shift, 62, 54}, 3).empty());
    EXPECT_EQ(steps(keyboard.synchronizeModifiers({}, 4)), (Steps{up(rightCommand), up(shift), up(62)}));
    EXPECT_TRUE(keyboard.heldKeys().contains(capsLock));
}

TEST(KeyboardForwarding, ReconciliationOfPhysicalReleases) {
    struct Case {
        const char* name;
        std::set<std::uint16_t> released;
        Steps sent;
    };
    const std::set<std::uint16_t> all{0, 12, 54, 55, 56, 58, 59, 60, 61, 62};
    // Only held keys named in the set go up, in ascending order. Codes 55, 56, 58 and 59 stay held
    // even when named, so the first row releases six of the ten keys. Code 99 is not held and is
    // passed over.
    const Case cases[] = {
        {"everything", all, {up(0), up(12), up(54), up(60), up(61), up(62)}},
        {"on-screen modifiers only", {55, 56, 58, 59}, {}},
        {"some", {62, 12, 99}, {up(12), up(62)}},
        {"nothing", {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        KeyboardForwarding keyboard;
        for (std::uint16_t code : all) keyboard.key(code, true, std::nullopt, 1);
        EXPECT_EQ(steps(keyboard.reconcilePhysicalReleases(row.released, 2)), row.sent);
        EXPECT_TRUE(keyboard.heldKeys().contains(55) && keyboard.heldKeys().contains(59));
        // A release stamped before the delivered down is not one.
        EXPECT_TRUE(keyboard.reconcilePhysicalReleases(all, 0.5).empty());
    }
}

TEST(KeyboardForwarding, ResetReleasesOrdinaryKeysThenModifiers) {
    KeyboardForwarding keyboard;
    for (std::uint16_t code : {command, space, letterA, rightCommand}) keyboard.key(code, true, true, 1);
    keyboard.physicalKey(tab, true, true, 1);
    const auto generation = keyboard.generation();
    // Ordinary keys go up first, so none is left down after its modifier has gone. Each group is
    // in ascending order: 0 and 49, then 54 and 55. Tab was recorded by physicalKey but not sent,
    // so it needs no up.
    EXPECT_EQ(steps(keyboard.reset(2)), (Steps{up(letterA), up(space), up(rightCommand), up(command)}));
    EXPECT_TRUE(keyboard.heldKeys().empty());
    EXPECT_EQ(keyboard.generation(), generation + 1);
    EXPECT_TRUE(keyboard.reset(3).empty());
    // History is gone: a release recorded before the reset no longer cuts a new press short.
    KeyboardForwarding fresh;
    fresh.physicalKey(letterA, false, false, 5);
    fresh.reset(4);
    // 4.5 is later than the reset at 4 but earlier than the release at 5. If that release had
    // survived the reset, A would come back as a tap instead of staying held.
    EXPECT_EQ(steps(fresh.press(letterA, true, false, std::nullopt, 4.5)), Steps{down(letterA)});
}

TEST(KeyboardForwarding, RepeatOnlyHeldOrdinaryKeys) {
    KeyboardForwarding keyboard;
    keyboard.key(letterA, true, std::nullopt, 1);
    keyboard.key(shift, true, std::nullopt, 1);
    keyboard.key(capsLock, true, std::nullopt, 1);
    auto repeat = keyboard.repeatKey(letterA);
    ASSERT_TRUE(repeat);
    // A repeat is one more down of the same key, told apart from a first press by its text.
    Control expected(Control::Kind::key, 0, 0, letterA, true, "repeat");
    EXPECT_EQ(*repeat, expected);
    EXPECT_NO_THROW(repeat->validate());
    EXPECT_FALSE(keyboard.repeatKey(12));
    for (std::uint16_t code = 0; code < 128; ++code) {
        SCOPED_TRACE(code);
        // Caps Lock, 57, counts among the modifiers 54 to 62. The loop puts each code down before
        // asking, so a refused repeat comes from the modifier rule and not from the key being up.
        const bool modifier = code >= 54 && code <= 62;
        EXPECT_EQ(KeyboardForwarding::modifiers().contains(code), modifier);
        keyboard.key(code, true, std::nullopt, 2);
        EXPECT_EQ(keyboard.repeatKey(code).has_value(), !modifier);
    }
}

// The epoch grows by one with each real change of owner and stays put when nothing changes:
// selecting nobody at the start, selecting a twice or invalidating b while a owns the route.
TEST(KeyboardEventRoute, OwnersAndEpochs) {
    const Uuid a = randomUuid();
    const Uuid b = randomUuid();
    KeyboardEventRoute route;
    const auto nobody = route.snapshot();
    EXPECT_EQ(nobody, (KeyboardEventRoute::Snapshot{std::nullopt, 0}));
    // This snapshot equals the present state, but a route without an owner has no current
    // snapshot.
    EXPECT_FALSE(route.isCurrent(nobody));
    route.select(std::nullopt);
    EXPECT_EQ(route.snapshot().epoch, 0u);

    route.select(a);
    route.select(a);
    const auto first = route.snapshot();
    EXPECT_EQ(first, (KeyboardEventRoute::Snapshot{a, 1}));
    EXPECT_TRUE(route.isCurrent(first));
    route.invalidate(b);
    EXPECT_TRUE(route.isCurrent(first));
    route.invalidate(a);
    EXPECT_EQ(route.snapshot(), (KeyboardEventRoute::Snapshot{std::nullopt, 2}));
    route.select(a);
    // The owner is a again, but the epoch is now 3 and the snapshot holds 1. Comparing owners
    // alone would let work begun before the invalidation through.
    EXPECT_FALSE(route.isCurrent(first));
    EXPECT_TRUE(route.isCurrent(route.snapshot()));
    route.select(b);
    EXPECT_EQ(route.snapshot(), (KeyboardEventRoute::Snapshot{b, 4}));
}

}  // namespace
}  // namespace kavri
