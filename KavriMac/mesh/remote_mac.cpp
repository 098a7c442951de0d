/*
 * Converts one host entry between JSON and RemoteMac; decode() throws at the first bad key, so no
 * half-filled value gets out.
 */
#include "KavriMac/mesh/remote_mac.hpp"

#include "core/strict_json.hpp"

namespace kavri {

RemoteMac RemoteMac::decode(const nlohmann::ordered_json& entry) {
    StrictJson json("Invalid host entry");
    json.object(entry);
    RemoteMac mac;
    mac.id = json.text(json.need(entry, "id"));
    mac.name = json.text(json.need(entry, "name"));
    mac.online = json.boolean(json.need(entry, "online"));
    mac.hostOS = json.optional(entry, "hostOS", &StrictJson::text);
    mac.standby = json.optional(entry, "standby", &StrictJson::boolean);
    return mac;
}

nlohmann::ordered_json RemoteMac::encoded() const {
    nlohmann::ordered_json json = {{"id", id}, {"name", name}, {"online", online}};
    // An unset value leaves no key, so decode() of the result gives an equal value.
    if (hostOS) json["hostOS"] = *hostOS;
    if (standby) json["standby"] = *standby;
    return json;
}

}  // namespace kavri
