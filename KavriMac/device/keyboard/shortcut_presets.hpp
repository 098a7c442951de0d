#pragma once

#include "KavriMac/device/keyboard/shortcut_preset.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavri {

// One item of the shortcut card: a preset, or the password item that types a text of the
// user's choice. No preset means the password item.
struct ShortcutCardItem {
    std::optional<ShortcutPreset> preset;

    static ShortcutCardItem password() { return {}; }
    bool isPassword() const { return !preset; }
    // Nothing for an empty text, else one text message.
    static std::vector<Control> passwordControls(std::string_view text);

    bool operator==(const ShortcutCardItem&) const = default;
};

// The user's own presets and the document they are stored as: a JSON array of {"id", "icon",
// "keys"} records. The owner decides where the document lives. A plain value.
class ShortcutPresets {
public:
    ShortcutPresets() = default;
    // Never fails: an unreadable document gives no presets, and a record that names an unknown
    // icon or key, or that no draft could save, is skipped.
    explicit ShortcutPresets(std::span<const std::uint8_t> data);

    const std::vector<ShortcutPreset>& custom() const { return custom_; }
    std::vector<std::uint8_t> data() const;
    // The standard presets, then the user's.
    std::vector<ShortcutPreset> all() const;
    std::vector<ShortcutCardItem> card() const;
    bool isCustom(const Uuid& id) const;

    // Adds or replaces in place; a standard preset's id changes nothing.
    void save(const ShortcutPreset& preset);
    void delete_(const Uuid& id);

    bool operator==(const ShortcutPresets&) const = default;

private:
    std::vector<ShortcutPreset> custom_;
};

}  // namespace kavri
