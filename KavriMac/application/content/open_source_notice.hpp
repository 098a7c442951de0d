#pragma once

#include <string>
#include <vector>

namespace kavri {

class Bundle;

// One licence the product acknowledges, a record of the bundle resource "ThirdPartyNotices".
struct OpenSourceNotice {
    std::string id;
    std::string name;
    std::string version;  // may be empty
    std::string text;

    bool operator==(const OpenSourceNotice&) const = default;

    static constexpr const char* resourceName = "ThirdPartyNotices";
    static constexpr const char* resourceType = "json";

    // The records of a JSON array in file order; empty when the text is no such array or any
    // record lacks one of the four texts.
    static std::vector<OpenSourceNotice> decodeList(const std::string& json);
    // The bundle's notices, read afresh; empty when the resource is missing or unreadable.
    static std::vector<OpenSourceNotice> load(const Bundle& bundle);
};

}  // namespace kavri
