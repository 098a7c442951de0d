/*
 * Reads the licence records from a bundle resource, all or nothing: one malformed record empties
 * the whole list, so a shortened list is never passed off as complete.
 */
#include "KavriMac/application/content/open_source_notice.hpp"

#include "core/strict_json.hpp"
#include "platform/bundle/bundle.hpp"

namespace kavri {

std::vector<OpenSourceNotice> OpenSourceNotice::decodeList(const std::string& json) {
    StrictJson::Json document;
    try {
        document = StrictJson("invalid notices").parse(json);
    } catch (const KavriError&) {
        return {};
    }
    if (!document.is_array()) return {};
    std::vector<OpenSourceNotice> notices;
    notices.reserve(document.size());
    for (const auto& record : document) {
        if (!record.is_object()) return {};
        OpenSourceNotice notice;
        // Pairs each key with the member it fills, so the four texts share one check. An empty
        // string passes, but a missing key or a number does not; other keys in a record are not
        // looked at here.
        for (auto [key, field] : {std::pair{"id", &notice.id}, std::pair{"name", &notice.name},
                                  std::pair{"version", &notice.version}, std::pair{"text", &notice.text}}) {
            auto found = record.find(key);
            if (found == record.end() || !found->is_string()) return {};
            *field = found->get<std::string>();
        }
        notices.push_back(std::move(notice));
    }
    return notices;
}

std::vector<OpenSourceNotice> OpenSourceNotice::load(const Bundle& bundle) {
    auto bytes = bundle.resource(resourceName, resourceType);
    if (!bytes) return {};
    return decodeList(std::string(bytes->begin(), bytes->end()));
}

}  // namespace kavri
