/*
 * Turns a peer record into JSON bytes and back. Encoding writes the fields in a fixed order;
 * decoding answers nothing when the JSON or one of its values is unusable. Neither direction calls
 * validate, so a decoded peer still has to be checked against its role, as the keychain store
 * does.
 */
#include "KavriMac/direct/direct_peer.hpp"

#include "core/base64.hpp"
#include "core/strict_json.hpp"

#include <cmath>

namespace kavri {

namespace {

// The largest stored record: a 200-byte name, four 260-byte endpoints, all escaped at worst.
constexpr std::size_t maximumEncodedBytes = 16 * 1024;

}  // namespace

std::vector<std::uint8_t> DirectPeer::encoded() const {
    nlohmann::ordered_json json;
    json["id"] = uuidText(id);
    json["name"] = name;
    json["kind"] = kind;
    json["key"] = Base64::encode(key);
    json["pairedAt"] = pairedAt;
    json["endpoints"] = endpoints;
    // Text that is not valid UTF-8 makes dump throw, and the exception passes on to the caller.
    auto text = json.dump();
    return {text.begin(), text.end()};
}

std::optional<DirectPeer> DirectPeer::decode(std::span<const std::uint8_t> bytes) {
    // The size is tested before any parsing; exactly 16384 bytes still pass.
    if (bytes.size() > maximumEncodedBytes) return std::nullopt;
    try {
        auto json = StrictJson::parseDocument(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        StrictJson reader("Invalid direct peer record");
        const auto& object = reader.object(json);
        DirectPeer peer;
        auto id = parseUuid(reader.text(reader.need(object, "id")));
        auto key = Base64::decode(reader.text(reader.need(object, "key")));
        double pairedAt = reader.number(reader.need(object, "pairedAt"));
        const auto& endpoints = reader.need(object, "endpoints");
        // The id and key are empty when their text did not parse, so they are tested before being
        // dereferenced below. The array test is needed because the loop would also walk the values
        // of a JSON object.
        if (!id || !key || !std::isfinite(pairedAt) || !endpoints.is_array()) return std::nullopt;
        peer.id = *id;
        peer.name = reader.text(reader.need(object, "name"));
        peer.kind = reader.text(reader.need(object, "kind"));
        peer.key = std::move(*key);
        peer.pairedAt = CalendarDate{pairedAt};
        for (const auto& endpoint : endpoints) peer.endpoints.push_back(reader.text(endpoint));
        return peer;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const KavriError&) {
        return std::nullopt;
    }
}

}  // namespace kavri
