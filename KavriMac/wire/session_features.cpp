/*
 * Turns a capability list into one flag per known token. The list is split by CapabilityList, each
 * piece is compared with a fixed table, and a match sets the field paired with that token. Unknown
 * pieces are ignored, so an empty result means only that no known token was found.
 */
#include "KavriMac/wire/session_features.hpp"

#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"

#include <utility>

namespace kavri {

SessionFeatures SessionFeatures::parse(std::string_view list) {
    SessionFeatures offered;
    // Each row pairs a token with a pointer to its field. A new feature needs both the field and a
    // row here, otherwise its flag stays false.
    const std::pair<std::string_view, bool SessionFeatures::*> flags[] = {
        {Capability::clipboard, &SessionFeatures::clipboard},
        {Capability::clipboardPush, &SessionFeatures::clipboardPush},
        {Capability::clipboardHistory, &SessionFeatures::clipboardHistory},
        {Capability::gesture, &SessionFeatures::gesture},
        {Capability::brightness, &SessionFeatures::brightness},
        {Capability::handoff, &SessionFeatures::handoff},
        {Capability::hevc, &SessionFeatures::hevc},
        {Capability::audio, &SessionFeatures::audio},
        {Capability::microphone, &SessionFeatures::microphone},
        {Capability::inputOnly, &SessionFeatures::inputOnly},
        {Capability::resize, &SessionFeatures::resize},
        {Capability::pen, &SessionFeatures::pen},
        {Capability::systemActions, &SessionFeatures::systemActions},
        {Capability::windowRecovery, &SessionFeatures::windowRecovery},
        {Capability::virtualDisplay, &SessionFeatures::virtualDisplay},
        {Capability::directEnroll, &SessionFeatures::directEnroll},
    };
    for (auto piece : CapabilityList::pieces(list)) {
        for (const auto& [token, flag] : flags) {
            // The whole piece must match, so a token followed by "=32" does not count as the plain
            // one. A repeated token changes nothing.
            if (piece == token) offered.*flag = true;
        }
    }
    return offered;
}

}  // namespace kavri
