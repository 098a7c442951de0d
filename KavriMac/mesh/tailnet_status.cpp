/*
 * Decodes the node's JSON replies into a status or a command response, with StrictJson doing the
 * parsing and type checks and supplying the error for bad input.
 */
#include "KavriMac/mesh/tailnet_status.hpp"

#include "core/strict_json.hpp"

namespace kavri {

TailnetStatus TailnetStatus::decode(std::string_view json) {
    const StrictJson reader("Invalid tailnet status");
    auto object = reader.object(reader.parse(json));
    TailnetStatus status;
    status.state = reader.optional(object, "state", &StrictJson::text);
    status.authURL = reader.optional(object, "authURL", &StrictJson::text);
    if (const auto* hosts = reader.find(object, "hosts")) {
        if (!hosts->is_array()) throw reader.failure();
        // Set before the loop, so an empty "hosts" array gives an empty list, distinct from a
        // missing key, which leaves the field absent.
        status.hosts.emplace();
        for (const auto& entry : *hosts) {
            try {
                status.hosts->push_back(RemoteMac::decode(entry));
            } catch (const std::exception&) {
                // Replaces whatever the entry threw with the status error, so callers meet one
                // message.
                throw reader.failure();  // one bad entry fails the whole status
            }
        }
    }
    status.error = reader.optional(object, "error", &StrictJson::text);
    return status;
}

TailnetCommandResponse TailnetCommandResponse::decode(std::string_view json) {
    const StrictJson reader("Invalid tailnet reply");
    auto object = reader.object(reader.parse(json));
    return {reader.optional(object, "error", &StrictJson::text)};
}

}  // namespace kavri
