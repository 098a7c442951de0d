/*
 * Converts the host status snapshot to and from JSON and builds the line that names the connected
 * devices. Encoding and decoding of the diagnostics walk the same HostVideoDiagnostics::fields
 * list, so a field added there reaches both directions. The other members are written and read by
 * hand, and both sides must be changed together. Failures leave as exceptions, so a caller never
 * receives a partly filled record.
 */
#include "KavriMac/host/session_statistics.hpp"

#include "core/kavri_error.hpp"
#include "core/localization.hpp"
#include "core/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <type_traits>

namespace kavri {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* decodeFailure = "Invalid session statistics";

void put(Json& object, const char* key, double value) {
    // The JSON writer would turn these into null, which the format never holds.
    if (!std::isfinite(value)) throw KavriError::invalid(std::string("Session statistics value not finite: ") + key);
    object[key] = value;
}

// An empty optional leaves its key out instead of writing null. Doubles go through put for its
// finite check.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, double>) {
        put(object, key, *value);
    } else {
        object[key] = *value;
    }
}

// The message is a compile-time constant, so it is ready before this object is constructed during
// start-up.
const StrictJson reader(decodeFailure);

// A value as the reader takes it: a plain integer, or one of the optional kinds.
std::int64_t read(const Json& value, std::int64_t*) { return reader.integer(value); }
// The pointer is never read; its type picks the overload, because C++ cannot overload on the
// return type alone.
std::int64_t read(const Json& value, std::optional<std::int64_t>*) { return reader.integer(value); }
double read(const Json& value, std::optional<double>*) { return reader.number(value); }
std::string read(const Json& value, std::optional<std::string>*) { return reader.text(value); }

Json encode(const HostVideoDiagnostics& d) {
    Json json = Json::object();
    HostVideoDiagnostics::fields(d, [&](const char* key, const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        // Plain integers are always written, zero included; the remaining kinds are optional.
        if constexpr (std::is_same_v<Value, std::int64_t>) {
            json[key] = value;
        } else {
            putOptional(json, key, value);
        }
    });
    return json;
}

HostVideoDiagnostics decodeDiagnostics(const Json& json) {
    reader.object(json);
    HostVideoDiagnostics d;
    // The visitor gets each member by reference and fills it in place. A plain integer must have
    // its key, while an optional whose key is not found stays empty.
    HostVideoDiagnostics::fields(d, [&](const char* key, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::int64_t>) {
            value = read(reader.need(json, key), &value);
        } else if (const Json* found = reader.find(json, key)) {
            value = read(*found, &value);
        }
    });
    return d;
}

Json encode(const ConnectedDevice& device) {
    Json json = Json::object();
    if (device.kind) json["kind"] = std::string(toString(*device.kind));
    json["role"] = std::string(toString(device.role));
    return json;
}

ConnectedDevice decodeDevice(const Json& json) {
    reader.object(json);
    ConnectedDevice device;
    if (const Json* kind = reader.find(json, "kind")) {
        device.kind = deviceKindFromString(reader.text(*kind));
        // A missing kind is allowed, but a kind that is present and unknown fails the record, as
        // does an unknown role.
        if (!device.kind) throw reader.failure();
    }
    auto role = hostSeatRoleFromString(reader.text(reader.need(json, "role")));
    if (!role) throw reader.failure();
    device.role = *role;
    return device;
}

}  // namespace

// Joins the kinds with commas in the order of devices; one without a kind gets a localized general
// name.
std::optional<std::string> SessionStatistics::devicesSummary() const {
    if (devices.size() < 2) return std::nullopt;
    std::string names;
    for (const auto& device : devices) {
        if (!names.empty()) names += ", ";
        names += device.kind ? std::string(toString(*device.kind)) : L("다른 기기");
    }
    return L("기기 2대 연결됨 · %@", {names});
}

std::string SessionStatistics::encoded() const {
    Json json = Json::object();
    // ordered_json keeps insertion order, so the order of these statements is the order of keys in
    // the output.
    json["frames"] = frames;
    json["dropped"] = dropped;
    json["inputs"] = inputs;
    json["connections"] = connections;
    json["connected"] = connected;
    json["screenConnected"] = screenConnected;
    Json list = Json::array();
    for (const auto& device : devices) list.push_back(encode(device));
    json["devices"] = std::move(list);
    json["status"] = status;
    json["videoDiagnostics"] = encode(videoDiagnostics);
    try {
        // dump throws on a string that is not valid UTF-8, which status could hold. The library's
        // exception becomes a KavriError here, so callers handle one error type.
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        throw KavriError::invalid("Session statistics text not UTF-8");
    }
}

SessionStatistics SessionStatistics::decode(std::string_view source) {
    const Json json = reader.parse(source);
    reader.object(json);
    SessionStatistics stats;
    stats.frames = reader.integer(reader.need(json, "frames"));
    stats.dropped = reader.integer(reader.need(json, "dropped"));
    stats.inputs = reader.integer(reader.need(json, "inputs"));
    stats.connections = reader.integer(reader.need(json, "connections"));
    stats.connected = reader.boolean(reader.need(json, "connected"));
    stats.screenConnected = reader.boolean(reader.need(json, "screenConnected"));
    const Json& devices = reader.need(json, "devices");
    // Checked by hand because a range loop over a JSON object would visit its values and accept
    // the wrong shape.
    if (!devices.is_array()) throw reader.failure();
    for (const auto& device : devices) stats.devices.push_back(decodeDevice(device));
    stats.status = reader.text(reader.need(json, "status"));
    stats.videoDiagnostics = decodeDiagnostics(reader.need(json, "videoDiagnostics"));
    return stats;
}

}  // namespace kavri
