/*
 * Loads, edits and writes the user's own shortcut presets as JSON, and combines them with the
 * standard ones for display. Loading has two stages: readDocument checks the form of the whole
 * document, then the constructor checks what each record means. Only the custom list is stored;
 * the standard presets are added anew whenever a full list is requested.
 */
#include "KavriMac/device/keyboard/shortcut_presets.hpp"

#include "KavriMac/device/keyboard/shortcut_draft.hpp"
#include "core/strict_json.hpp"

#include <algorithm>
#include <string>

namespace kavri {
namespace {

using Json = StrictJson::Json;

// A record whose form is right but whose icon name and key codes have not yet been matched to
// known values.
struct Stored {
    Uuid id;
    std::string icon;
    std::vector<std::uint16_t> keys;
};

// Every record, or a KavriError / JSON error when any one breaks the document's form.
std::vector<Stored> readDocument(std::span<const std::uint8_t> data) {
    const StrictJson reader("Unreadable shortcut presets");
    const Json document =
        StrictJson::parseDocument(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!document.is_array()) throw reader.failure();
    std::vector<Stored> records;
    for (const Json& value : document) {
        const Json& record = reader.object(value);
        auto id = parseUuid(reader.text(reader.need(record, "id")));
        if (!id) throw reader.failure();
        Stored stored{*id, reader.text(reader.need(record, "icon")), {}};
        const Json& keys = reader.need(record, "keys");
        if (!keys.is_array()) throw reader.failure();
        for (const Json& key : keys) {
            // The limits are those of a 16-bit code, so the cast below loses nothing. Codes
            // without a known key pass here and are judged by the constructor.
            auto code = StrictJson::integerWithin(key, 0, 65535);
            if (!code) throw reader.failure();
            stored.keys.push_back(static_cast<std::uint16_t>(*code));
        }
        records.push_back(std::move(stored));
    }
    return records;
}

bool isStandard(const Uuid& id) {
    const auto& standard = ShortcutPreset::standard();
    return std::any_of(standard.begin(), standard.end(), [&](const ShortcutPreset& preset) { return preset.id == id; });
}

}  // namespace

// Empty text gives no message at all; any other text is sent as one typed message.
std::vector<Control> ShortcutCardItem::passwordControls(std::string_view text) {
    if (text.empty()) return {};
    return {Control::typed(std::string(text))};
}

ShortcutPresets::ShortcutPresets(std::span<const std::uint8_t> data) {
    std::vector<Stored> records;
    // The document is read completely before custom_ is touched, so an error of form leaves the
    // list empty rather than half filled.
    try {
        records = readDocument(data);
    } catch (const KavriError&) {
        return;
    } catch (const nlohmann::json::exception&) {
        return;
    }
    for (const Stored& record : records) {
        auto icon = shortcutIconFromString(record.icon);
        std::vector<ShortcutKey> keys;
        for (std::uint16_t code : record.keys) {
            if (auto key = shortcutKeyFromRaw(code)) keys.push_back(*key);
        }
        // Unknown codes were skipped above, so a shorter list reveals them: 55, 8, 10 yields two
        // keys out of three. The whole record is then passed over, since playing the remainder
        // would be a different shortcut. The icon is tested first because the draft dereferences
        // it.
        if (!icon || keys.size() != record.keys.size() || !ShortcutDraft(*icon, keys).canSave()) continue;
        custom_.push_back(ShortcutPreset{record.id, *icon, std::move(keys)});
    }
}

// Writes the form readDocument expects, with keys as numeric codes and icons as names. Without
// custom presets the result is an empty array.
std::vector<std::uint8_t> ShortcutPresets::data() const {
    Json document = Json::array();
    for (const ShortcutPreset& preset : custom_) {
        Json keys = Json::array();
        for (ShortcutKey key : preset.keys) keys.push_back(static_cast<std::uint16_t>(key));
        document.push_back(Json{{"id", uuidText(preset.id)}, {"icon", toString(preset.icon)}, {"keys", std::move(keys)}});
    }
    const std::string text = document.dump();
    return {text.begin(), text.end()};
}

std::vector<ShortcutPreset> ShortcutPresets::all() const {
    std::vector<ShortcutPreset> presets = ShortcutPreset::standard();
    presets.insert(presets.end(), custom_.begin(), custom_.end());
    return presets;
}

std::vector<ShortcutCardItem> ShortcutPresets::card() const {
    std::vector<ShortcutCardItem> items;
    for (const ShortcutPreset& preset : ShortcutPreset::standard()) items.push_back({preset});
    // The password item sits between the standard and the custom presets.
    items.push_back(ShortcutCardItem::password());
    for (const ShortcutPreset& preset : custom_) items.push_back({preset});
    return items;
}

bool ShortcutPresets::isCustom(const Uuid& id) const {
    return std::any_of(custom_.begin(), custom_.end(), [&](const ShortcutPreset& preset) { return preset.id == id; });
}

// A standard id is ignored silently. A known custom id is replaced in place, which keeps its
// position; a new one goes to the end.
void ShortcutPresets::save(const ShortcutPreset& preset) {
    if (isStandard(preset.id)) return;
    auto found = std::find_if(custom_.begin(), custom_.end(), [&](const ShortcutPreset& stored) { return stored.id == preset.id; });
    if (found != custom_.end()) {
        *found = preset;
        return;
    }
    custom_.push_back(preset);
}

// An unknown id changes nothing, and a standard preset still appears afterwards because it comes
// from a separate list.
void ShortcutPresets::delete_(const Uuid& id) {
    std::erase_if(custom_, [&](const ShortcutPreset& preset) { return preset.id == id; });
}

}  // namespace kavri
