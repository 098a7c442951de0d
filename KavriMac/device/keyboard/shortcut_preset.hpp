#pragma once

#include "KavriMac/wire/control.hpp"
#include "core/uuid_text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// A key a shortcut preset can hold; the raw value is its Mac virtual key code.
enum class ShortcutKey : std::uint16_t {
    command = 55, control = 59, option = 58, shift = 56,
    a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9, b = 11, q = 12, w = 13, e = 14, r = 15,
    y = 16, t = 17, o = 31, u = 32, i = 34, p = 35, l = 37, j = 38, k = 40, n = 45, m = 46,
    one = 18, two = 19, three = 20, four = 21, six = 22, five = 23, nine = 25, seven = 26, eight = 28, zero = 29,
    returnKey = 36, tab = 48, space = 49, delete_ = 51, escape = 53, left = 123, right = 124, down = 125, up = 126,
};

// Every key, in declaration order.
extern const std::array<ShortcutKey, 49> allShortcutKeys;
extern const std::array<ShortcutKey, 4> shortcutModifiers;
// The keys offered for building a preset, in display order.
extern const std::array<ShortcutKey, 45> shortcutPalette;

std::optional<ShortcutKey> shortcutKeyFromRaw(std::uint16_t raw);
// The text on the key cap.
std::string_view symbol(ShortcutKey key);
// The key codes that count as this key being held.
std::vector<std::uint16_t> sides(ShortcutKey key);
bool isModifier(ShortcutKey key);

enum class ShortcutIcon { copy, cut, paste, tab, enter, star, heart, duck, cat, flower, cloud, sparkle, moon };

extern const std::array<ShortcutIcon, 13> allShortcutIcons;
// The icons free for the user's own presets; the others belong to the standard ones.
extern const std::array<ShortcutIcon, 8> cuteShortcutIcons;

std::string_view toString(ShortcutIcon icon);
std::optional<ShortcutIcon> shortcutIconFromString(std::string_view text);

struct ShortcutChord {
    // The key messages that play `keys` over what the host already holds: held modifiers are
    // neither pressed nor released, and nothing is played over a held ordinary key.
    static std::vector<Control> controls(const std::vector<ShortcutKey>& keys, const std::set<std::uint16_t>& heldKeys);
};

struct ShortcutPreset {
    Uuid id{};
    ShortcutIcon icon = ShortcutIcon::star;
    std::vector<ShortcutKey> keys;

    // The five presets that are always there.
    static const std::vector<ShortcutPreset>& standard();

    std::string caption() const;
    std::vector<Control> controls(const std::set<std::uint16_t>& heldKeys) const;

    bool operator==(const ShortcutPreset&) const = default;
};

}  // namespace kavri
