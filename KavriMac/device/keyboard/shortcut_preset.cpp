/*
 * Defines the keys and icons a shortcut may use and turns a list of keys into key messages. The
 * key cap table decides which raw codes are accepted and supplies the text for captions. A preset
 * plays through ShortcutChord, which takes the keys already held into account so that it disturbs
 * none of them.
 */
#include "KavriMac/device/keyboard/shortcut_preset.hpp"

#include "KavriMac/wire/control.hpp"

#include <algorithm>

namespace kavri {
namespace {

using K = ShortcutKey;

struct KeyCap {
    ShortcutKey key;
    std::string_view symbol;
};

// A key missing from this table is rejected by shortcutKeyFromRaw and has an empty symbol. The row
// order becomes the order of allShortcutKeys.
constexpr KeyCap keyCaps[] = {
    {K::command, "⌘"}, {K::control, "⌃"}, {K::option, "⌥"}, {K::shift, "⇧"},
    {K::a, "A"}, {K::s, "S"}, {K::d, "D"}, {K::f, "F"}, {K::h, "H"}, {K::g, "G"}, {K::z, "Z"}, {K::x, "X"},
    {K::c, "C"}, {K::v, "V"}, {K::b, "B"}, {K::q, "Q"}, {K::w, "W"}, {K::e, "E"}, {K::r, "R"}, {K::y, "Y"},
    {K::t, "T"}, {K::o, "O"}, {K::u, "U"}, {K::i, "I"}, {K::p, "P"}, {K::l, "L"}, {K::j, "J"}, {K::k, "K"},
    {K::n, "N"}, {K::m, "M"},
    {K::one, "1"}, {K::two, "2"}, {K::three, "3"}, {K::four, "4"}, {K::six, "6"}, {K::five, "5"}, {K::nine, "9"},
    {K::seven, "7"}, {K::eight, "8"}, {K::zero, "0"},
    {K::returnKey, "Enter"}, {K::tab, "Tab"}, {K::space, "Space"}, {K::delete_, "⌫"}, {K::escape, "esc"},
    {K::left, "←"}, {K::right, "→"}, {K::down, "↓"}, {K::up, "↑"},
};
// Must equal the size of allShortcutKeys, which is filled from this table: extra rows would write
// past its end, and missing ones would leave zeros, which read as the A key.
static_assert(std::size(keyCaps) == 49);

const KeyCap* capOf(ShortcutKey key) {
    for (const auto& cap : keyCaps) {
        if (cap.key == key) return &cap;
    }
    return nullptr;
}

// Indexed by the icon's enum value, so the order must match ShortcutIcon. ShortcutPresets also
// stores these names, so a saved preset whose icon name is changed here is no longer loaded.
constexpr std::string_view iconNames[] = {"copy", "cut",   "paste", "tab",   "enter",   "star", "heart",
                                          "duck", "cat",   "flower", "cloud", "sparkle", "moon"};

// Right-hand sides of the modifiers.
constexpr std::uint16_t rightCommand = 54;
constexpr std::uint16_t rightControl = 62;
constexpr std::uint16_t rightOption = 61;
constexpr std::uint16_t rightShift = 60;

}  // namespace

// Derived from the key cap table, so the two cannot drift apart.
const std::array<ShortcutKey, 49> allShortcutKeys = [] {
    std::array<ShortcutKey, 49> keys{};
    std::transform(std::begin(keyCaps), std::end(keyCaps), keys.begin(), [](const KeyCap& cap) { return cap.key; });
    return keys;
}();

const std::array<ShortcutKey, 4> shortcutModifiers{K::command, K::control, K::option, K::shift};

// The 49 keys less the four modifiers.
const std::array<ShortcutKey, 45> shortcutPalette{
    K::a, K::b, K::c, K::d, K::e, K::f, K::g, K::h, K::i, K::j, K::k, K::l, K::m, K::n, K::o, K::p, K::q, K::r,
    K::s, K::t, K::u, K::v, K::w, K::x, K::y, K::z,
    K::one, K::two, K::three, K::four, K::five, K::six, K::seven, K::eight, K::nine, K::zero,
    K::returnKey, K::tab, K::space, K::delete_, K::escape, K::left, K::right, K::up, K::down,
};

std::optional<ShortcutKey> shortcutKeyFromRaw(std::uint16_t raw) {
    // The enum has a fixed underlying type, so the cast is valid for any code and the table then
    // decides. Code 0 gives A, while 10 has no row and gives nothing.
    const auto key = static_cast<ShortcutKey>(raw);
    if (capOf(key) == nullptr) return std::nullopt;
    return key;
}

std::string_view symbol(ShortcutKey key) {
    const KeyCap* cap = capOf(key);
    return cap == nullptr ? std::string_view{} : cap->symbol;
}

// The key's own code comes first, then its right-hand twin if it has one: command gives 55 and 54.
std::vector<std::uint16_t> sides(ShortcutKey key) {
    const auto code = static_cast<std::uint16_t>(key);
    switch (key) {
        case K::command: return {code, rightCommand};
        case K::control: return {code, rightControl};
        case K::option: return {code, rightOption};
        case K::shift: return {code, rightShift};
        default: return {code};
    }
}

bool isModifier(ShortcutKey key) {
    return std::find(shortcutModifiers.begin(), shortcutModifiers.end(), key) != shortcutModifiers.end();
}

const std::array<ShortcutIcon, 13> allShortcutIcons{
    ShortcutIcon::copy, ShortcutIcon::cut,    ShortcutIcon::paste, ShortcutIcon::tab,     ShortcutIcon::enter,
    ShortcutIcon::star, ShortcutIcon::heart,  ShortcutIcon::duck,  ShortcutIcon::cat,     ShortcutIcon::flower,
    ShortcutIcon::cloud, ShortcutIcon::sparkle, ShortcutIcon::moon};

const std::array<ShortcutIcon, 8> cuteShortcutIcons{ShortcutIcon::star,   ShortcutIcon::heart, ShortcutIcon::duck,
                                                    ShortcutIcon::cat,    ShortcutIcon::flower, ShortcutIcon::cloud,
                                                    ShortcutIcon::sparkle, ShortcutIcon::moon};

std::string_view toString(ShortcutIcon icon) { return iconNames[static_cast<std::size_t>(icon)]; }

// The match is exact, including case; an unknown name gives nothing.
std::optional<ShortcutIcon> shortcutIconFromString(std::string_view text) {
    for (ShortcutIcon icon : allShortcutIcons) {
        if (toString(icon) == text) return icon;
    }
    return std::nullopt;
}

// Presses the modifiers that are not yet held, taps each ordinary key in turn, then lets go of
// only the modifiers it pressed. Command, Shift and C with right Command (54) held give 56 down, 8
// down, 8 up, 56 up.
std::vector<Control> ShortcutChord::controls(const std::vector<ShortcutKey>& keys,
                                             const std::set<std::uint16_t>& heldKeys) {
    std::vector<ShortcutKey> ordinary;
    std::vector<ShortcutKey> pressed;
    for (ShortcutKey key : keys) {
        if (!isModifier(key)) {
            // One held ordinary key cancels the whole chord, because tapping it would end with an
            // up and release the user's own press.
            if (heldKeys.contains(static_cast<std::uint16_t>(key))) return {};
            ordinary.push_back(key);
            continue;
        }
        const auto held = sides(key);
        // A modifier held on either side is already in effect.
        if (std::none_of(held.begin(), held.end(), [&](std::uint16_t code) { return heldKeys.contains(code); })) {
            pressed.push_back(key);
        }
    }
    std::vector<Control> controls;
    // Modifiers go down before any ordinary key, wherever they stand in the list.
    for (ShortcutKey key : pressed) controls.push_back(Control::key(static_cast<std::uint16_t>(key), true));
    for (ShortcutKey key : ordinary) {
        controls.push_back(Control::key(static_cast<std::uint16_t>(key), true));
        controls.push_back(Control::key(static_cast<std::uint16_t>(key), false));
    }
    // Released in reverse order of pressing, so the chord unwinds as it was built.
    for (auto key = pressed.rbegin(); key != pressed.rend(); ++key) {
        controls.push_back(Control::key(static_cast<std::uint16_t>(*key), false));
    }
    return controls;
}

const std::vector<ShortcutPreset>& ShortcutPreset::standard() {
    static const std::vector<ShortcutPreset> presets = [] {
        // Dereferences the result unchecked, so each literal below must be a UUID that parses.
        auto id = [](std::string_view text) { return *parseUuid(text); };
        // These ids must stay distinct and stable: ShortcutPresets recognises a standard preset by
        // its id and refuses to save over it.
        return std::vector<ShortcutPreset>{
            {id("00000000-0000-4000-8000-000000000001"), ShortcutIcon::copy, {K::command, K::c}},
            {id("00000000-0000-4000-8000-000000000002"), ShortcutIcon::cut, {K::command, K::x}},
            {id("00000000-0000-4000-8000-000000000003"), ShortcutIcon::paste, {K::command, K::v}},
            {id("00000000-0000-4000-8000-000000000004"), ShortcutIcon::tab, {K::tab}},
            {id("00000000-0000-4000-8000-000000000005"), ShortcutIcon::enter, {K::returnKey}},
        };
    }();
    return presets;
}

// Joins the symbols in list order with no separator, so command and C read "⌘C".
std::string ShortcutPreset::caption() const {
    std::string text;
    for (ShortcutKey key : keys) text += symbol(key);
    return text;
}

std::vector<Control> ShortcutPreset::controls(const std::set<std::uint16_t>& heldKeys) const {
    return ShortcutChord::controls(keys, heldKeys);
}

}  // namespace kavri
