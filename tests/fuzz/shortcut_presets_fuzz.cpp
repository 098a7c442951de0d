#include "KavriMac/device/keyboard/shortcut_draft.hpp"
#include "KavriMac/device/keyboard/shortcut_presets.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A stored shortcut presets document: never refused as a whole with an error, and what it
    // keeps is savable and survives its own round trip.
    const ShortcutPresets presets(std::span<const std::uint8_t>(data, size));
    for (const ShortcutPreset& preset : presets.custom()) {
        KAVRI_FUZZ_CHECK(ShortcutDraft(preset.icon, preset.keys).canSave());
        for (const Control& control : preset.controls({})) control.validate();
    }
    const auto written = presets.data();
    KAVRI_FUZZ_CHECK(ShortcutPresets(written) == presets);
    return 0;
}
