/*
 * Joins two entries of the bundle's information dictionary into one line; without a dictionary
 * both stay empty and the result is " ()".
 */
#include "KavriMac/application/content/app_information.hpp"

#include "platform/bundle/bundle.hpp"

namespace kavri {

std::string AppInformation::versionText(const Bundle& bundle) {
    std::string shortVersion;
    std::string build;
    if (auto info = bundle.infoDictionary()) {
        shortVersion = info->text("CFBundleShortVersionString").value_or("");
        build = info->text("CFBundleVersion").value_or("");
    }
    return shortVersion + " (" + build + ")";
}

}  // namespace kavri
