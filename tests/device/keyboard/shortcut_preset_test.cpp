/*
 * Checks the fixed tables that give desktop actions, shortcut keys and icons their codes, symbols
 * and names, and the key steps built from them. A preset joins an id, an icon and a list of keys,
 * and gets its steps from ShortcutChord, which is also told what is already held. Key codes and
 * icon names are what the preset document stores, so changing one changes how saved presets are
 * read. Where a table mirrors a list of the tested code, size and order are compared too, so a new
 * entry needs a row in the same place.
 */
#include "KavriMac/device/keyboard/shortcut_preset.hpp"

#include "KavriMac/device/keyboard/mac_navigation_action.hpp"
#include "tests/device/keyboard/key_steps.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kavri {
namespace {

using test::down;
using test::Steps;
using test::steps;
using test::up;
using K = ShortcutKey;

TEST(MacNavigationAction, TitlesIdentifiersAndKeys) {
    struct Case {
        MacNavigationAction action;
        const char* identifier;
        const char* title;
        Steps sent;
    };
    // The first four actions hold Control, 59, around an arrow key and let go of the arrow first.
    // The last one taps 103 with no modifier.
    const Case cases[] = {
        {MacNavigationAction::previousDesktop, "previousDesktop", "이전 데스크톱", {down(59), down(123), up(123), up(59)}},
        {MacNavigationAction::nextDesktop, "nextDesktop", "다음 데스크톱", {down(59), down(124), up(124), up(59)}},
        {MacNavigationAction::missionControl, "missionControl", "Mission Control", {down(59), down(126), up(126), up(59)}},
        {MacNavigationAction::appExpose, "appExpose", "앱 Exposé", {down(59), down(125), up(125), up(59)}},
        {MacNavigationAction::showDesktop, "showDesktop", "데스크톱 보기", {down(103), up(103)}},
    };
    // The loop uses the row number as an index into allMacNavigationActions, so the sizes have to
    // agree before it starts.
    ASSERT_EQ(std::size(cases), allMacNavigationActions.size());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& row = cases[index];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(allMacNavigationActions[index], row.action);
        EXPECT_EQ(identifier(row.action), row.identifier);
        EXPECT_EQ(toString(row.action), row.title);
        EXPECT_EQ(macNavigationActionFromString(row.title), row.action);
        // Only the title can be read back. The identifier missionControl differs from its title
        // just by a space and the case of one letter, so the match has to be exact.
        EXPECT_EQ(macNavigationActionFromString(row.identifier), std::nullopt);
        EXPECT_EQ(steps(controls(row.action)), row.sent);
    }
    EXPECT_EQ(macNavigationActionFromString("mission control"), std::nullopt);
    EXPECT_EQ(macNavigationActionFromString(""), std::nullopt);
}

TEST(ShortcutKey, EveryKeyWithItsCodeSymbolAndSides) {
    struct Case {
        K key;
        std::uint16_t code;
        const char* symbol;
        std::vector<std::uint16_t> sides;
    };
    // The sides are the codes that count as this key, with its own code first. Command has {55,
    // 54}, so a held right Command satisfies it too; a key that is not a modifier has one side.
    const Case cases[] = {
        {K::command, 55, "⌘", {55, 54}}, {K::control, 59, "⌃", {59, 62}}, {K::option, 58, "⌥", {58, 61}},
        {K::shift, 56, "⇧", {56, 60}},   {K::a, 0, "A", {0}},             {K::s, 1, "S", {1}},
        {K::d, 2, "D", {2}},             {K::f, 3, "F", {3}},             {K::h, 4, "H", {4}},
        {K::g, 5, "G", {5}},             {K::z, 6, "Z", {6}},             {K::x, 7, "X", {7}},
        {K::c, 8, "C", {8}},             {K::v, 9, "V", {9}},             {K::b, 11, "B", {11}},
        {K::q, 12, "Q", {12}},           {K::w, 13, "W", {13}},           {K::e, 14, "E", {14}},
        {K::r, 15, "R", {15}},           {K::y, 16, "Y", {16}},           {K::t, 17, "T", {17}},
        {K::o, 31, "O", {31}},           {K::u, 32, "U", {32}},           {K::i, 34, "I", {34}},
        {K::p, 35, "P", {35}},           {K::l, 37, "L", {37}},           {K::j, 38, "J", {38}},
        {K::k, 40, "K", {40}},           {K::n, 45, "N", {45}},           {K::m, 46, "M", {46}},
        {K::one, 18, "1", {18}},         {K::two, 19, "2", {19}},         {K::three, 20, "3", {20}},
        {K::four, 21, "4", {21}},        {K::six, 22, "6", {22}},         {K::five, 23, "5", {23}},
        {K::nine, 25, "9", {25}},        {K::seven, 26, "7", {26}},       {K::eight, 28, "8", {28}},
        {K::zero, 29, "0", {29}},        {K::returnKey, 36, "Enter", {36}}, {K::tab, 48, "Tab", {48}},
        {K::space, 49, "Space", {49}},   {K::delete_, 51, "⌫", {51}},     {K::escape, 53, "esc", {53}},
        {K::left, 123, "←", {123}},      {K::right, 124, "→", {124}},     {K::down, 125, "↓", {125}},
        {K::up, 126, "↑", {126}},
    };
    ASSERT_EQ(std::size(cases), allShortcutKeys.size());
    std::set<std::uint16_t> codes;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& row = cases[index];
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(allShortcutKeys[index], row.key);
        EXPECT_EQ(static_cast<std::uint16_t>(row.key), row.code);
        // The enum value is the key code itself, so going to a code is a cast, while coming back
        // needs a lookup that can fail.
        EXPECT_EQ(shortcutKeyFromRaw(row.code), row.key);
        EXPECT_EQ(symbol(row.key), row.symbol);
        EXPECT_EQ(sides(row.key), row.sides);
        // The four modifiers must stay at the front of the list, as this line takes the first four
        // rows, and no others, to be modifiers.
        EXPECT_EQ(isModifier(row.key), index < 4);
        codes.insert(row.code);
    }
    // The range covers the gaps between the codes and the numbers past 126. The right-hand codes
    // 54, 60, 61 and 62 are such gaps: they appear as sides but are not keys of their own.
    for (std::uint16_t raw = 0; raw < 300; ++raw) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(shortcutKeyFromRaw(raw).has_value(), codes.contains(raw));
    }
    EXPECT_EQ(shortcutKeyFromRaw(10), std::nullopt);
    EXPECT_EQ(shortcutKeyFromRaw(57), std::nullopt);
    EXPECT_EQ(shortcutModifiers, (std::array{K::command, K::control, K::option, K::shift}));

    // The palette follows the alphabet, then 1 to 9 and 0, whereas allShortcutKeys follows the
    // codes and so runs A, S, D. The modifiers are not part of the palette.
    std::string palette;
    for (K key : shortcutPalette) palette += std::string(symbol(key)) + " ";
    EXPECT_EQ(palette, "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 1 2 3 4 5 6 7 8 9 0 Enter Tab Space ⌫ esc ← → ↑ ↓ ");
}

TEST(ShortcutIcon, RawValues) {
    const char* names[] = {"copy", "cut", "paste", "tab", "enter", "star", "heart", "duck", "cat", "flower", "cloud", "sparkle", "moon"};
    ASSERT_EQ(std::size(names), allShortcutIcons.size());
    for (std::size_t index = 0; index < std::size(names); ++index) {
        SCOPED_TRACE(names[index]);
        EXPECT_EQ(toString(allShortcutIcons[index]), names[index]);
        EXPECT_EQ(shortcutIconFromString(names[index]), allShortcutIcons[index]);
    }
    // Names are matched exactly, so neither a capital letter nor a trailing space is forgiven.
    EXPECT_EQ(shortcutIconFromString("Copy"), std::nullopt);
    EXPECT_EQ(shortcutIconFromString("copy "), std::nullopt);
    EXPECT_EQ(shortcutIconFromString(""), std::nullopt);
    // Index 5 is star. The five icons before it belong to the standard presets, and an icon added
    // among them would shift this offset.
    EXPECT_TRUE(std::equal(cuteShortcutIcons.begin(), cuteShortcutIcons.end(), allShortcutIcons.begin() + 5));
}

// Modifiers go down in their listed order, wherever they stand among the keys. Each ordinary key
// is then tapped by itself, and the modifiers go up in reverse. {A, Control} thus gives 59 down, 0
// down, 0 up, 59 up.
TEST(ShortcutChord, PlaysOverWhatIsHeld) {
    struct Case {
        const char* name;
        std::vector<K> keys;
        std::set<std::uint16_t> held;
        Steps sent;
    };
    // A modifier held on either side is neither pressed nor released, so that hold outlasts the
    // chord: with 60 held, redo sends steps for 55 and 6 only. A held ordinary key cancels the
    // whole chord, Command included; tapping it would end a hold the chord did not start.
    const Case cases[] = {
        {"copy", {K::command, K::c}, {}, {down(55), down(8), up(8), up(55)}},
        {"copy, right Command held", {K::command, K::c}, {54}, {down(8), up(8)}},
        {"copy, left Command held", {K::command, K::c}, {55}, {down(8), up(8)}},
        {"copy while C is held", {K::command, K::c}, {8}, {}},
        {"redo", {K::shift, K::command, K::z}, {}, {down(56), down(55), down(6), up(6), up(55), up(56)}},
        {"redo, right Shift held", {K::shift, K::command, K::z}, {60}, {down(55), down(6), up(6), up(55)}},
        {"two letters", {K::a, K::b}, {}, {down(0), up(0), down(11), up(11)}},
        {"modifier after the key", {K::a, K::control}, {}, {down(59), down(0), up(0), up(59)}},
        {"only modifiers", {K::control, K::option}, {}, {down(59), down(58), up(58), up(59)}},
        {"right Option and right Control held", {K::control, K::option, K::tab}, {61, 62}, {down(48), up(48)}},
        {"arrows", {K::up}, {}, {down(126), up(126)}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(steps(ShortcutChord::controls(row.keys, row.held)), row.sent);
        // The id is random and the icon is the same for each row, since neither has a part in the
        // steps.
        const ShortcutPreset preset{randomUuid(), ShortcutIcon::star, row.keys};
        EXPECT_EQ(preset.controls(row.held), ShortcutChord::controls(row.keys, row.held));
    }
}

TEST(ShortcutPreset, StandardPresetsAndCaptions) {
    struct Case {
        const char* id;
        ShortcutIcon icon;
        std::vector<K> keys;
        const char* caption;
    };
    const Case cases[] = {
        {"00000000-0000-4000-8000-000000000001", ShortcutIcon::copy, {K::command, K::c}, "⌘C"},
        {"00000000-0000-4000-8000-000000000002", ShortcutIcon::cut, {K::command, K::x}, "⌘X"},
        {"00000000-0000-4000-8000-000000000003", ShortcutIcon::paste, {K::command, K::v}, "⌘V"},
        {"00000000-0000-4000-8000-000000000004", ShortcutIcon::tab, {K::tab}, "Tab"},
        {"00000000-0000-4000-8000-000000000005", ShortcutIcon::enter, {K::returnKey}, "Enter"},
    };
    const auto& standard = ShortcutPreset::standard();
    ASSERT_EQ(standard.size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& row = cases[index];
        SCOPED_TRACE(row.id);
        // Equality includes the id, so these ids must stay fixed. ShortcutPresets also goes by the
        // id when it refuses to save over a standard preset.
        EXPECT_EQ(standard[index], (ShortcutPreset{*parseUuid(row.id), row.icon, row.keys}));
        EXPECT_EQ(standard[index].caption(), row.caption);
    }
    EXPECT_EQ((ShortcutPreset{randomUuid(), ShortcutIcon::moon, {K::control, K::option, K::delete_}}).caption(), "⌃⌥⌫");
    // Symbols are joined in key order with nothing between them, so Space and esc run together.
    EXPECT_EQ((ShortcutPreset{randomUuid(), ShortcutIcon::moon, {K::shift, K::left, K::space, K::escape}}).caption(),
              "⇧←Spaceesc");
}

}  // namespace
}  // namespace kavri
