/*
 * Converts display modes, display statuses and window recovery statuses to and from their text
 * names. One table per enum serves both directions through two shared lookups, so the two
 * conversions cannot disagree on a spelling.
 */
#include "KavriMac/wire/remote_display.hpp"

#include <array>
#include <utility>

namespace kavri {
namespace {

// The match is exact and case-sensitive: "mirror" is found, while "Mirror" and empty text give
// none.
template <typename Enum, std::size_t N>
std::optional<Enum> fromText(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

// A value without a row yields an empty view, so a new enumerator needs a row in its table.
// Returned names point at string literals and stay valid for the whole run.
template <typename Enum, std::size_t N>
std::string_view toText(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    return {};
}

constexpr std::array<std::pair<RemoteDisplayMode, std::string_view>, 4> modeNames{{
    {RemoteDisplayMode::automatic, "automatic"},
    {RemoteDisplayMode::mirror, "mirror"},
    {RemoteDisplayMode::extended, "extended"},
    {RemoteDisplayMode::solo, "solo"},
}};

// The stated size must equal the number of rows. Too large a size would add an entry with an empty
// name and the enum's zero value, and empty text would then read as ready.
constexpr std::array<std::pair<RemoteDisplayStatus, std::string_view>, 6> statusNames{{
    {RemoteDisplayStatus::ready, "ready"},
    {RemoteDisplayStatus::virtualUnavailable, "virtual-unavailable"},
    {RemoteDisplayStatus::disabled, "disabled"},
    {RemoteDisplayStatus::legacy, "legacy"},
    {RemoteDisplayStatus::primaryUnavailable, "primary-unavailable"},
    {RemoteDisplayStatus::windowsUnavailable, "windows-unavailable"},
}};

constexpr std::array<std::pair<HostWindowRecoveryStatus, std::string_view>, 3> recoveryNames{{
    {HostWindowRecoveryStatus::complete, "complete"},
    {HostWindowRecoveryStatus::permissionRequired, "permission-required"},
    {HostWindowRecoveryStatus::unavailable, "unavailable"},
}};

}  // namespace

std::string_view toString(RemoteDisplayMode mode) { return toText(modeNames, mode); }
std::optional<RemoteDisplayMode> remoteDisplayModeFromString(std::string_view text) { return fromText(modeNames, text); }
std::string_view toString(RemoteDisplayStatus status) { return toText(statusNames, status); }
std::optional<RemoteDisplayStatus> remoteDisplayStatusFromString(std::string_view text) {
    return fromText(statusNames, text);
}
std::string_view toString(HostWindowRecoveryStatus status) { return toText(recoveryNames, status); }
std::optional<HostWindowRecoveryStatus> hostWindowRecoveryStatusFromString(std::string_view text) {
    return fromText(recoveryNames, text);
}

}  // namespace kavri
