/*
 * Checks how tapped modifier keys turn into the key and text messages sent to a Mac. Taps move a
 * modifier between off, next and locked: a latch (next) is used up by the following stroke or
 * text, while a lock keeps the key down until it is tapped again, reset or seen released by the
 * hardware. The caller passes the time of each tap, so the double-tap limit is tested with plain
 * numbers. Results are compared either as key steps or, through textOf, as a single text message.
 */
#include "KavriMac/device/keyboard/virtual_modifiers.hpp"

#include "tests/device/keyboard/key_steps.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using test::down;
using test::Steps;
using test::steps;
using test::up;
using State = VirtualModifiers::State;
using Stroke = VirtualModifiers::KeyStroke;

// Mac virtual key codes. The expected steps use the same numbering: 0 is the key for a, 8 for c,
// 11 for b, 12 for q and 49 for Space.
constexpr std::uint16_t command = 55;
constexpr std::uint16_t shift = 56;
constexpr std::uint16_t option = 58;
constexpr std::uint16_t control = 59;

// The one text message of `controls`, checked to be a bare, valid text message.
std::optional<std::string> textOf(const std::vector<Control>& controls) {
    // The size is tested first, so controls[0] is not read from an empty list. A result made of
    // key strokes gives nullopt, which then fails the comparison with the expected text.
    if (controls.size() != 1 || controls[0].kind != Control::Kind::text) return std::nullopt;
    EXPECT_NO_THROW(controls[0].validate());
    EXPECT_EQ(controls[0], Control(Control::Kind::text, 0, 0, 0, false, controls[0].text));
    return controls[0].text;
}

// One tap per code only latches it, and latching sends nothing, so the results of tap are dropped.
// The codes must differ: a repeated code would be a second tap at the same time and would lock.
VirtualModifiers latched(std::initializer_list<std::uint16_t> codes) {
    VirtualModifiers modifiers;
    for (std::uint16_t code : codes) modifiers.tap(code, 0);
    return modifiers;
}

// The second tap comes 0.1 s after the first, inside the double-tap limit, so the key goes down.
// The returned object still counts that key as down, and later steps must not press it again.
VirtualModifiers locked(std::uint16_t code) {
    VirtualModifiers modifiers;
    modifiers.tap(code, 0);
    EXPECT_EQ(steps(modifiers.tap(code, 0.1)), Steps{down(code)});
    return modifiers;
}

TEST(VirtualModifiers, TapsLatchLockAndRelease) {
    VirtualModifiers modifiers;
    EXPECT_TRUE(modifiers.tap(command, 10).empty());
    EXPECT_EQ(modifiers.state(command), State::next);
    EXPECT_TRUE(modifiers.isActive());
    EXPECT_EQ(steps(modifiers.tap(command, 10.3)), Steps{down(command)});
    EXPECT_EQ(modifiers.state(command), State::locked);
    // One tap releases a lock however late it comes, here 9.7 s after the tap that locked it.
    EXPECT_EQ(steps(modifiers.tap(command, 20)), Steps{up(command)});
    EXPECT_EQ(modifiers.state(command), State::off);
    EXPECT_FALSE(modifiers.isActive());

    struct Case {
        double gap;
        State after;
        Steps sent;
    };
    // The limit is inclusive: a second tap after 0.35 s still locks, but after 0.36 s it cancels
    // the latch and sends nothing.
    const Case cases[] = {{0.5, State::off, {}}, {0.35, State::locked, {down(shift)}}, {0.36, State::off, {}}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.gap);
        VirtualModifiers two;
        two.tap(shift, 0);
        EXPECT_EQ(steps(two.tap(shift, row.gap)), row.sent);
        EXPECT_EQ(two.state(shift), row.after);
    }

    // Codes other than the four above are ignored, even with two taps 0.1 s apart that would lock
    // a modifier. 57 is the key that toggleCapsLock sends and 0 is an ordinary letter.
    for (std::uint16_t other : {std::uint16_t{57}, std::uint16_t{0}, std::uint16_t{54}}) {
        SCOPED_TRACE(other);
        VirtualModifiers untouched;
        EXPECT_TRUE(untouched.tap(other, 1).empty());
        EXPECT_TRUE(untouched.tap(other, 1.1).empty());
        EXPECT_TRUE(untouched.states().empty());
    }
}

TEST(VirtualModifiers, LatchedModifiersWrapTheNextStroke) {
    auto modifiers = latched({control});
    // With Control latched, the letter has to go out as a key stroke rather than as text, wrapped
    // in the modifier's own down and up.
    EXPECT_EQ(steps(modifiers.type("c", {})), (Steps{down(control), down(8), up(8), up(control)}));
    EXPECT_EQ(modifiers.state(control), State::off);

    // Latched Shift with text that Shift cannot turn into text: only the first stroke is wrapped.
    auto shifted = latched({shift});
    EXPECT_EQ(steps(shifted.type("a b", {})),
              (Steps{down(shift), down(0), up(0), up(shift), down(49), up(49), down(11), up(11)}));
    EXPECT_FALSE(shifted.isActive());

    // Several latches, in their fixed order, and a character that needs Shift on its own.
    auto several = latched({shift, command, control});
    // Modifiers go down as Control, Command, Shift whatever the order of the taps, and come up in
    // reverse. The capital A also needs Shift, yet the latched one serves for both and is pressed
    // once. The b that follows is bare because the latches are spent.
    EXPECT_EQ(steps(several.type("Ab", {})),
              (Steps{down(control), down(command), down(shift), down(0), up(0), up(shift), up(command), up(control),
                     down(11), up(11)}));
    // The second argument names modifiers that are already down, so the latched Command adds no
    // steps. Only the Shift that A itself needs is pressed and released.
    EXPECT_EQ(steps(latched({command}).type("A", {command})), (Steps{down(shift), down(0), up(0), up(shift)}));
}

TEST(VirtualModifiers, TypedTextTable) {
    struct Case {
        const char* name;
        std::initializer_list<std::uint16_t> latches;
        bool capsLock;
        const char* typed;
        const char* sent;
    };
    const Case cases[] = {
        {"plain", {}, false, "hello, 세계", "hello, 세계"},
        {"caps lock", {}, true, "abc", "ABC"},
        {"caps lock, full case mapping", {}, true, "straße é", "STRASSE É"},
        {"latched Shift, letter", {shift}, false, "a", "A"},
        {"latched Shift, digit", {shift}, false, "1", "!"},
        {"latched Shift, jamo", {shift}, false, "ㅂ", "ㅃ"},
        {"latched Shift ignores caps lock", {shift}, true, "1a", "!A"},
        {"latched Command, no key for it", {command}, false, "é", "é"},
        {"latched Command, decomposed", {command}, false, "e\u0301", "e\u0301"},
        {"latched Option, caps lock", {option}, true, "é€", "É€"},
    };
    // Each input must come out as one text message instead of key strokes. The latch is spent even
    // where it changed nothing, as with Command and é, while caps lock survives the typing.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto modifiers = latched(row.latches);
        modifiers.setCapsLock(row.capsLock);
        EXPECT_EQ(textOf(modifiers.type(row.typed, {})), row.sent);
        EXPECT_FALSE(modifiers.isActive());
        EXPECT_EQ(modifiers.capsLock(), row.capsLock);
    }
}

TEST(VirtualModifiers, LockedModifiersStayDown) {
    auto modifiers = locked(shift);
    EXPECT_EQ(textOf(modifiers.type("a", {})), "A");
    EXPECT_EQ(modifiers.state(shift), State::locked);

    auto option_ = locked(option);
    // Option is already down from the lock, so the stroke carries no Option steps. A character
    // without a key, such as €, goes out as text, and neither kind of input ends the lock.
    EXPECT_EQ(steps(option_.type("c", {})), (Steps{down(8), up(8)}));
    EXPECT_EQ(option_.state(option), State::locked);
    EXPECT_EQ(textOf(option_.type("€", {})), "€");
    EXPECT_EQ(option_.state(option), State::locked);
    EXPECT_EQ(steps(option_.reset()), Steps{up(option)});
    EXPECT_TRUE(option_.reset().empty());
}

TEST(VirtualModifiers, StrokesSkipModifiersAlreadyDown) {
    VirtualModifiers modifiers;
    // Shift is passed in as already down, so this stroke neither presses it nor releases it at its
    // end.
    EXPECT_EQ(steps(modifiers.begin(8, true, {shift})), Steps{down(8)});
    EXPECT_EQ(steps(modifiers.end(8)), Steps{up(8)});
    // One stroke's Shift serves a second stroke begun while it is down.
    EXPECT_EQ(steps(modifiers.begin(0, true, {})), (Steps{down(shift), down(0)}));
    EXPECT_EQ(steps(modifiers.begin(11, true, {})), Steps{down(11)});
    EXPECT_EQ(steps(modifiers.end(11)), Steps{up(11)});
    // The stroke that pressed Shift also releases it, after its own key. Ending key 11 first left
    // Shift down because key 0 was still using it.
    EXPECT_EQ(steps(modifiers.end(0)), (Steps{up(0), up(shift)}));
}

TEST(VirtualModifiers, ResetReleasesBegunStrokesBeforeTheirModifiers) {
    auto modifiers = locked(option);
    modifiers.tap(command, 1);
    modifiers.tap(control, 1);
    // Option is missing here because the lock already holds it down. The two latches and the Shift
    // asked for by the stroke are pressed before the key.
    EXPECT_EQ(steps(modifiers.begin(12, true, {})), (Steps{down(control), down(command), down(shift), down(12)}));
    EXPECT_EQ(steps(modifiers.begin(0, false, {})), Steps{down(0)});
    // Ordinary keys come up first, so that none is left down without its modifiers. The modifiers
    // then follow by ascending key code, 55, 56, 58, 59, not in the reverse of the order in which
    // they went down.
    EXPECT_EQ(steps(modifiers.reset()), (Steps{up(0), up(12), up(command), up(shift), up(option), up(control)}));
    EXPECT_TRUE(modifiers.states().empty());
    EXPECT_TRUE(modifiers.reset().empty());
    // The reset has forgotten the stroke, so a late end still sends the key up but no modifier
    // with it.
    EXPECT_EQ(steps(modifiers.end(12)), Steps{up(12)});

    // A begun stroke of a locked modifier's own key is released once.
    auto own = locked(command);
    own.begin(command, false, {});
    EXPECT_EQ(steps(own.reset()), Steps{up(command)});
}

TEST(VirtualModifiers, CapsLockAndHardwareObservation) {
    VirtualModifiers modifiers;
    const Control on = modifiers.toggleCapsLock();
    // Each toggle is one key down of code 57 that carries the new caps lock state in its last
    // field; no key up follows.
    EXPECT_EQ(steps({on}), (Steps{{57, true, true}}));
    EXPECT_TRUE(modifiers.capsLock());
    EXPECT_EQ(steps({modifiers.toggleCapsLock()}), (Steps{{57, true, false}}));
    EXPECT_FALSE(modifiers.capsLock());

    // A nullopt caps value stands for an event that says nothing about caps lock, which must leave
    // the stored state alone.
    auto withCaps = [](std::uint16_t code, bool isDown, std::optional<bool> caps) {
        Control control(Control::Kind::key, 0, 0, code, isDown);
        control.capsLock = caps;
        return control;
    };
    struct Case {
        const char* name;
        Control control;
        bool changed;
        State command;
        bool capsLock;
    };
    const Case cases[] = {
        {"Command up ends the lock", withCaps(command, false, std::nullopt), true, State::off, false},
        {"Command down", withCaps(command, true, std::nullopt), false, State::locked, false},
        {"down with the same caps lock", withCaps(0, true, false), false, State::locked, false},
        {"down with another caps lock", withCaps(0, true, true), true, State::locked, true},
        {"up of an unlocked key", withCaps(0, false, std::nullopt), false, State::locked, false},
        {"up with another caps lock", withCaps(0, false, true), true, State::locked, true},
        {"not a key", Control(Control::Kind::text, 0, 0, command, false), false, State::locked, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts with Command locked and caps lock off, so a reported false is no change
        // and a reported true is one. A caps lock change is taken over from key up as well as key
        // down, and it leaves the lock in place.
        auto observer = locked(command);
        EXPECT_EQ(observer.observeHardware(row.control), row.changed);
        EXPECT_EQ(observer.state(command), row.command);
        EXPECT_EQ(observer.capsLock(), row.capsLock);
    }
}

TEST(VirtualModifiers, KeyStrokes) {
    struct Case {
        const char* character;
        std::optional<Stroke> stroke;
    };
    // Each stroke is a key code and whether Shift is needed. Jamo share the keys of Latin letters,
    // so ㅂ and Q both give 12. Input that is not exactly one character with a key of its own gives
    // nullopt, including "\r\n", although "\r" and "\n" alone both give 36.
    const Case cases[] = {
        {"a", Stroke{0, false}},      {"A", Stroke{0, true}},      {"Q", Stroke{12, true}},
        {"!", Stroke{18, true}},      {"@", Stroke{19, true}},     {"\r", Stroke{36, false}},
        {"\n", Stroke{36, false}},    {"\t", Stroke{48, false}},   {" ", Stroke{49, false}},
        {"`", Stroke{50, false}},     {"~", Stroke{50, true}},     {"ㅂ", Stroke{12, false}},
        {"ㅃ", Stroke{12, true}},     {"ㅡ", Stroke{46, false}},   {"€", std::nullopt},
        {"é", std::nullopt},          {"É", std::nullopt},         {"\r\n", std::nullopt},
        {"ab", std::nullopt},         {"", std::nullopt},          {"가", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.character);
        EXPECT_EQ(VirtualModifiers::keyStroke(row.character), row.stroke);
    }
}

TEST(VirtualModifiers, ShiftedText) {
    struct Case {
        const char* text;
        std::optional<std::string> shifted;
    };
    // Empty text, or text with a space, tab or line break anywhere in it, gives nullopt, and the
    // caller then falls back to key strokes. Other characters without a shifted form stay as they
    // are: ß is kept here, whereas caps lock turns it into SS.
    const Case cases[] = {
        {"", std::nullopt},
        {"a b", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\u00a0b", std::nullopt},
        {"a\u2028", std::nullopt},
        {"a\u2029", std::nullopt},
        {"a\u0085", std::nullopt},
        {"\u000b", std::nullopt},
        {"\u000c", std::nullopt},
        {"x\r", std::nullopt},
        {"\t", std::nullopt},
        {"\u3000", std::nullopt},
        {"abc", "ABC"},
        {"1234567890", "!@#$%^&*()"},
        {"-=[]\\;',./`", "_+{}|:\"<>?~"},
        {"@!", "@!"},
        {"ß", "ß"},
        {"é", "É"},
        {"ㅂㅈㄷㄱㅅㅐㅔ", "ㅃㅉㄸㄲㅆㅒㅖ"},
        {"ㅁ가", "ㅁ가"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(VirtualModifiers::shiftedText(row.text), row.shifted);
    }
}

}  // namespace
}  // namespace kavri
