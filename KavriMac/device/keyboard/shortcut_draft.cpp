/*
 * Edits a list of shortcut keys and turns it into a preset once it is valid. A drag is handled in
 * two steps: drop works out the outcome without changing the draft, and apply carries it out for
 * the same starting index.
 */
#include "KavriMac/device/keyboard/shortcut_draft.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace kavri {

ShortcutDraft::ShortcutDraft(ShortcutIcon icon, std::vector<ShortcutKey> keys) : keys_(std::move(keys)), icon_(icon) {}

ShortcutDraft::ShortcutDraft(const std::optional<ShortcutPreset>& editing) {
    if (!editing) return;
    editing_ = editing->id;
    keys_ = editing->keys;
    icon_ = editing->icon;
}

bool ShortcutDraft::isIndex(std::ptrdiff_t index) const {
    return index >= 0 && index < static_cast<std::ptrdiff_t>(keys_.size());
}

void ShortcutDraft::press(ShortcutKey key) {
    // Looked up before the limit is checked, so a key can still be taken out of a full draft.
    if (auto found = std::find(keys_.begin(), keys_.end(), key); found != keys_.end()) {
        keys_.erase(found);
        return;
    }
    if (keys_.size() >= maxKeys) return;
    keys_.push_back(key);
}

void ShortcutDraft::move(std::ptrdiff_t from, std::ptrdiff_t to) {
    if (!isIndex(from) || !isIndex(to)) return;
    const ShortcutKey key = keys_[static_cast<std::size_t>(from)];
    keys_.erase(keys_.begin() + from);
    // The target is an index in the finished list: moving 0 to 2 in A, B, C leaves B, C after the
    // erase, then gives B, C, A.
    keys_.insert(keys_.begin() + to, key);
}

void ShortcutDraft::remove(std::ptrdiff_t at) {
    if (isIndex(at)) keys_.erase(keys_.begin() + at);
}

bool ShortcutDraft::canSave() const {
    // The constructors and setKeys take any list, so duplicates and length are checked again here.
    const std::set<ShortcutKey> distinct(keys_.begin(), keys_.end());
    const bool ordinary = std::any_of(keys_.begin(), keys_.end(), [](ShortcutKey key) { return !isModifier(key); });
    return ordinary && distinct.size() == keys_.size() && keys_.size() <= maxKeys;
}

std::optional<ShortcutPreset> ShortcutDraft::preset(const std::optional<Uuid>& id) const {
    if (!canSave()) return std::nullopt;
    return ShortcutPreset{id ? *id : editing_ ? *editing_ : randomUuid(), icon_, keys_};
}

ShortcutDraft::Drop ShortcutDraft::drop(std::ptrdiff_t from, Size translation, double pitch, double lift) const {
    if (!isIndex(from)) return Drop::stay();
    if (translation.height <= -lift) return Drop::delete_();
    // Written as a negation so that a NaN pitch is refused as well.
    if (!(pitch > 0)) return Drop::stay();
    const double steps = std::round(translation.width / pitch);
    // Not finite when the drag or the pitch is not: no step count can be formed.
    if (!std::isfinite(steps)) return Drop::stay();
    // The index check above guarantees at least one key, so the subtraction cannot wrap.
    const double last = static_cast<double>(keys_.size() - 1);
    // Clamped before the cast so that a huge drag stays in range. From index 1, a width of 130 at
    // pitch 60 rounds to 2 steps; with three keys, 3 is clamped to 2.
    const auto target = static_cast<std::ptrdiff_t>(std::clamp(static_cast<double>(from) + steps, 0.0, last));
    return target == from ? Drop::stay() : Drop::move(target);
}

void ShortcutDraft::apply(const Drop& drop, std::ptrdiff_t from) {
    switch (drop.kind) {
        case Drop::Kind::move: move(from, drop.to); return;
        case Drop::Kind::delete_: remove(from); return;
        case Drop::Kind::stay: return;
    }
}

}  // namespace kavri
