#pragma once

#include "KavriMac/device/keyboard/shortcut_preset.hpp"
#include "core/geometry.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace kavri {

// The editor's working copy of one preset: up to five keys in the user's order, and an icon.
// A plain value.
class ShortcutDraft {
public:
    // Where a dragged key chip lands.
    struct Drop {
        enum class Kind { move, delete_, stay };
        Kind kind = Kind::stay;
        // The new index, for a move.
        std::ptrdiff_t to = 0;

        static Drop move(std::ptrdiff_t to) { return {Kind::move, to}; }
        static constexpr Drop delete_() { return {Kind::delete_, 0}; }
        static constexpr Drop stay() { return {Kind::stay, 0}; }
        bool operator==(const Drop&) const = default;
    };

    static constexpr std::size_t maxKeys = 5;

    ShortcutDraft(ShortcutIcon icon, std::vector<ShortcutKey> keys);
    // A draft of `editing`, or an empty one with the star icon.
    explicit ShortcutDraft(const std::optional<ShortcutPreset>& editing = std::nullopt);

    const std::optional<Uuid>& editing() const { return editing_; }
    const std::vector<ShortcutKey>& keys() const { return keys_; }
    void setKeys(std::vector<ShortcutKey> keys) { keys_ = std::move(keys); }
    ShortcutIcon icon() const { return icon_; }
    void setIcon(ShortcutIcon icon) { icon_ = icon; }

    // Adds the key, or takes it out when it is already there; a sixth key is refused.
    void press(ShortcutKey key);
    void move(std::ptrdiff_t from, std::ptrdiff_t to);
    void remove(std::ptrdiff_t at);

    // At least one ordinary key, none twice, at most five.
    bool canSave() const;
    // The preset to save: `id`, else the edited preset's id, else a new one; none unless savable.
    std::optional<ShortcutPreset> preset(const std::optional<Uuid>& id = std::nullopt) const;

    // `translation` is the drag's offset (height grows downwards), `pitch` the distance between
    // neighbouring chips, `lift` how far up a chip must be pulled to delete it.
    Drop drop(std::ptrdiff_t from, Size translation, double pitch, double lift) const;
    void apply(const Drop& drop, std::ptrdiff_t from);

    bool operator==(const ShortcutDraft&) const = default;

private:
    bool isIndex(std::ptrdiff_t index) const;

    std::optional<Uuid> editing_;
    std::vector<ShortcutKey> keys_;
    ShortcutIcon icon_ = ShortcutIcon::star;
};

}  // namespace kavri
