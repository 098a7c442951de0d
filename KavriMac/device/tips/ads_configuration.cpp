/*
 * Turns a property list in the bundle into the ad unit identifier to use, with the key chosen by
 * build environment. Decoding is strict and throws; the loaders around it turn that error into
 * none and then into the empty fallback.
 */
#include "KavriMac/device/tips/ads_configuration.hpp"

#include "core/kavri_error.hpp"

namespace kavri {

std::string_view toString(AdsBuildEnvironment environment) {
    return environment == AdsBuildEnvironment::debug ? "debug" : "release";
}

std::optional<AdsBuildEnvironment> adsBuildEnvironmentFromString(std::string_view text) {
    if (text == "debug") return AdsBuildEnvironment::debug;
    if (text == "release") return AdsBuildEnvironment::release;
    return std::nullopt;
}

std::optional<AdsBuildEnvironment> adsBuildEnvironment(const PropertyList& infoDictionary) {
    auto text = infoDictionary.text(adsEnvironmentInfoKey);
    return text ? adsBuildEnvironmentFromString(*text) : std::nullopt;
}

AdsBuildEnvironment currentAdsBuildEnvironment(const Bundle& bundle) {
    auto info = bundle.infoDictionary();
    auto environment = info ? adsBuildEnvironment(*info) : std::nullopt;
    return environment.value_or(AdsBuildEnvironment::release);
}

AdsConfiguration AdsConfiguration::decode(const PropertyList& list, std::optional<AdsBuildEnvironment> environment) {
    auto failure = [] { return KavriError::invalid("Invalid ads configuration"); };
    if (!list.isDictionary()) throw failure();
    // An absent key reads as empty unless it is required, but a key that is present must hold text
    // in either case, or decoding fails.
    auto read = [&](std::string_view key, bool required) -> std::string {
        if (!list.contains(key)) {
            if (required) throw failure();
            return "";
        }
        auto text = list.text(key);
        if (!text) throw failure();
        return *text;
    };
    // No environment decodes like release. Under debug the release key is not consulted, so a list
    // holding only that key gives an empty identifier.
    if (environment && *environment != AdsBuildEnvironment::release) {
        return {read(CodingKeys::debugInterstitialAdUnitID, false)};
    }
    return {read(CodingKeys::interstitialAdUnitID, true)};
}

std::optional<AdsConfiguration> AdsConfiguration::load(std::span<const std::uint8_t> data,
                                                       AdsBuildEnvironment environment) {
    auto list = PropertyList::parse(data);
    if (!list) return std::nullopt;
    try {
        return decode(*list, environment);
    } catch (const KavriError&) {
        return std::nullopt;
    }
}

AdsConfiguration AdsConfiguration::load(const Bundle& bundle, std::optional<AdsBuildEnvironment> environment) {
    auto data = bundle.resource("AdsConfig", "plist");
    if (!data) return fallback();
    // The argument of `value_or` is evaluated even when an environment was passed, so the
    // information dictionary is read whenever the resource exists.
    return load(*data, environment.value_or(currentAdsBuildEnvironment(bundle))).value_or(fallback());
}

}  // namespace kavri
