#pragma once

#include <string>

namespace kavri {

class Bundle;

// What the About sheet says of the build and where its links lead.
struct AppInformation {
    // The bundle's "CFBundleShortVersionString", a space and the "CFBundleVersion" in
    // parentheses; a key that is missing or not a text counts as empty.
    static std::string versionText(const Bundle& bundle);

    // The four linked pages: settings of this build.
    static constexpr const char* meshPrivacyAddress = "https://tailscale.com/privacy-policy";
    static constexpr const char* platformPrivacyAddress = "https://www.apple.com/legal/privacy/";
    static constexpr const char* supportAddress = "https://kavri.orbitlane.dev/support";
    static constexpr const char* productPrivacyAddress = "https://kavri.orbitlane.dev/privacy";
};

}  // namespace kavri
