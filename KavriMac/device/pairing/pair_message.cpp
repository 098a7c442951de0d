/*
 * Converts pairing failures to and from their wire texts and searches output lists by kind.
 */
#include "KavriMac/device/pairing/pair_message.hpp"

#include <array>

namespace kavri {
namespace {

// The order must match DirectPairingFailure, since both conversions use the position: mismatch is
// 2 in each. A text not listed here converts to none.
constexpr std::array<std::string_view, 5> failureTexts{"denied", "timeout", "mismatch", "busy", "version"};

}  // namespace

std::string_view toString(DirectPairingFailure failure) { return failureTexts[static_cast<std::size_t>(failure)]; }

std::optional<DirectPairingFailure> directPairingFailureFromString(std::string_view text) {
    for (std::size_t index = 0; index < failureTexts.size(); ++index)
        if (failureTexts[index] == text) return static_cast<DirectPairingFailure>(index);
    return std::nullopt;
}

bool contains(const DirectPairingOutputs& outputs, DirectPairingOutput::Kind kind) {
    for (const auto& output : outputs)
        if (output.kind() == kind) return true;
    return false;
}

}  // namespace kavri
