/*
 * Reads the input as a stored panel placement, checks its positions for both panels in both
 * orientations, and requires its raw value to read back equal. The placement is then laid out in a
 * portrait and a landscape window.
 */
#include "KavriMac/device/surface/floating_placement.hpp"
#include "KavriMac/device/surface/phone_l2_layout.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#include <cmath>
#include <string_view>

using namespace kavri;

// A stored panel placement read back from the user's defaults, and laid out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto placement = PhoneL2Placement::fromRawValue(text);
    if (!placement) return 0;
    for (auto panel : {PhoneL2Panel::tools, PhoneL2Panel::shortcuts}) {
        for (bool landscape : {true, false}) {
            const auto& p = placement->at(panel, landscape);
            // Both ends are allowed, and a NaN fails too, since its comparisons are false.
            KAVRI_FUZZ_CHECK(p.x >= -1 && p.x <= 2 && p.y >= -1 && p.y <= 2);
        }
    }
    auto again = PhoneL2Placement::fromRawValue(placement->rawValue());
    KAVRI_FUZZ_CHECK(again && *again == *placement);
    for (Size window : {Size{390, 844}, Size{844, 390}}) {
        PhoneL2Layout layout(window, {47, 0, 34, 0}, 0, PhoneL2Layout::Surface::remote, *placement);
        // A finite origin is all that is asked; the panel may lie anywhere.
        KAVRI_FUZZ_CHECK(std::isfinite(layout.controlPanel.origin.x) && std::isfinite(layout.controlPanel.origin.y));
    }
    return 0;
}
