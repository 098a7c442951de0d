#pragma once

#include "platform/bundle/bundle.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

enum class AdsBuildEnvironment { debug, release };

std::string_view toString(AdsBuildEnvironment environment);
// Only an exact raw value ("debug", "release") makes one.
std::optional<AdsBuildEnvironment> adsBuildEnvironmentFromString(std::string_view text);

inline constexpr std::string_view adsEnvironmentInfoKey = "KAVRI_ADS_ENVIRONMENT";

// The information entry "KAVRI_ADS_ENVIRONMENT" when it is a text with an exact raw value.
std::optional<AdsBuildEnvironment> adsBuildEnvironment(const PropertyList& infoDictionary);
// From the bundle's information dictionary; `release` when it is missing or not valid.
AdsBuildEnvironment currentAdsBuildEnvironment(const Bundle& bundle);
inline AdsBuildEnvironment currentAdsBuildEnvironment() { return AdsBuildEnvironment::release; }

// The ad unit the support flow shows, read from the bundle resource "AdsConfig.plist".
struct AdsConfiguration {
    struct CodingKeys {
        static constexpr std::string_view interstitialAdUnitID = "interstitialAdUnitID";
        static constexpr std::string_view debugInterstitialAdUnitID = "debugInterstitialAdUnitID";
    };

    std::string interstitialAdUnitID;  // empty: no ad unit

    bool hasInterstitialConfiguration() const { return !interstitialAdUnitID.empty(); }
    bool operator==(const AdsConfiguration&) const = default;

    static AdsConfiguration fallback() { return {}; }

    // Decodes a property list under a build environment (none: not given). Outside `release` the
    // debug identifier is used and may be absent; under `release` the identifier is required.
    // Throws KavriError when the list does not decode.
    static AdsConfiguration decode(const PropertyList& list, std::optional<AdsBuildEnvironment> environment);
    // None on any failure.
    static std::optional<AdsConfiguration> load(std::span<const std::uint8_t> data, AdsBuildEnvironment environment);
    // Never fails: a missing, unreadable or undecodable resource gives an empty identifier.
    static AdsConfiguration load(const Bundle& bundle = Bundle::main(),
                                 std::optional<AdsBuildEnvironment> environment = std::nullopt);
};

}  // namespace kavri
