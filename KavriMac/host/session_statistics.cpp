#include "KavriMac/host/session_statistics.hpp"

#include "core/kavri_error.hpp"
#include "core/localization.hpp"
#include "core/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kavri {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* decodeFailure = "Invalid session statistics";

void put(Json& object, const char* key, double value) {
    // The JSON writer would turn these into null, which the format never holds.
    if (!std::isfinite(value)) throw KavriError::invalid(std::string("Session statistics value not finite: ") + key);
    object[key] = value;
}

template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, double>) {
        put(object, key, *value);
    } else {
        object[key] = *value;
    }
}

const StrictJson reader(decodeFailure);

Json encode(const HostVideoDiagnostics& d) {
    Json json = Json::object();
    putOptional(json, "sampledAt", d.sampledAt);
    json["captureArrivals"] = d.captureArrivals;
    json["frameLimitDropped"] = d.frameLimitDropped;
    json["inFlightDropped"] = d.inFlightDropped;
    json["submitted"] = d.submitted;
    json["capturedSubmissions"] = d.capturedSubmissions;
    json["repeatedSubmissions"] = d.repeatedSubmissions;
    json["coalescedCaptures"] = d.coalescedCaptures;
    json["blockedCadenceTicks"] = d.blockedCadenceTicks;
    putOptional(json, "maximumVideoWindow", d.maximumVideoWindow);
    json["encodedCompletions"] = d.encodedCompletions;
    putOptional(json, "latestSourcePTSInterval", d.latestSourcePTSInterval);
    putOptional(json, "minimumSourcePTSInterval", d.minimumSourcePTSInterval);
    putOptional(json, "maximumSourcePTSInterval", d.maximumSourcePTSInterval);
    json["inFlight"] = d.inFlight;
    json["rateWindow"] = d.rateWindow;
    json["bitRate"] = d.bitRate;
    putOptional(json, "roundTrip", d.roundTrip);
    putOptional(json, "encodeLatencySeconds", d.encodeLatencySeconds);
    putOptional(json, "colorPrimaries", d.colorPrimaries);
    putOptional(json, "colorTransferFunction", d.colorTransferFunction);
    putOptional(json, "yCbCrMatrix", d.yCbCrMatrix);
    putOptional(json, "colorSpaceName", d.colorSpaceName);
    putOptional(json, "capturedWidth", d.capturedWidth);
    putOptional(json, "capturedHeight", d.capturedHeight);
    return json;
}

HostVideoDiagnostics decodeDiagnostics(const Json& json) {
    reader.object(json);
    HostVideoDiagnostics d;
    d.sampledAt = reader.optional(json, "sampledAt", &StrictJson::number);
    d.captureArrivals = reader.integer(reader.need(json, "captureArrivals"));
    d.frameLimitDropped = reader.integer(reader.need(json, "frameLimitDropped"));
    d.inFlightDropped = reader.integer(reader.need(json, "inFlightDropped"));
    d.submitted = reader.integer(reader.need(json, "submitted"));
    d.capturedSubmissions = reader.integer(reader.need(json, "capturedSubmissions"));
    d.repeatedSubmissions = reader.integer(reader.need(json, "repeatedSubmissions"));
    d.coalescedCaptures = reader.integer(reader.need(json, "coalescedCaptures"));
    d.blockedCadenceTicks = reader.integer(reader.need(json, "blockedCadenceTicks"));
    d.maximumVideoWindow = reader.optional(json, "maximumVideoWindow", &StrictJson::integer);
    d.encodedCompletions = reader.integer(reader.need(json, "encodedCompletions"));
    d.latestSourcePTSInterval = reader.optional(json, "latestSourcePTSInterval", &StrictJson::number);
    d.minimumSourcePTSInterval = reader.optional(json, "minimumSourcePTSInterval", &StrictJson::number);
    d.maximumSourcePTSInterval = reader.optional(json, "maximumSourcePTSInterval", &StrictJson::number);
    d.inFlight = reader.integer(reader.need(json, "inFlight"));
    d.rateWindow = reader.integer(reader.need(json, "rateWindow"));
    d.bitRate = reader.integer(reader.need(json, "bitRate"));
    d.roundTrip = reader.optional(json, "roundTrip", &StrictJson::number);
    d.encodeLatencySeconds = reader.optional(json, "encodeLatencySeconds", &StrictJson::number);
    d.colorPrimaries = reader.optional(json, "colorPrimaries", &StrictJson::text);
    d.colorTransferFunction = reader.optional(json, "colorTransferFunction", &StrictJson::text);
    d.yCbCrMatrix = reader.optional(json, "yCbCrMatrix", &StrictJson::text);
    d.colorSpaceName = reader.optional(json, "colorSpaceName", &StrictJson::text);
    d.capturedWidth = reader.optional(json, "capturedWidth", &StrictJson::integer);
    d.capturedHeight = reader.optional(json, "capturedHeight", &StrictJson::integer);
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
        if (!device.kind) throw reader.failure();
    }
    auto role = hostSeatRoleFromString(reader.text(reader.need(json, "role")));
    if (!role) throw reader.failure();
    device.role = *role;
    return device;
}

}  // namespace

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
    if (!devices.is_array()) throw reader.failure();
    for (const auto& device : devices) stats.devices.push_back(decodeDevice(device));
    stats.status = reader.text(reader.need(json, "status"));
    stats.videoDiagnostics = decodeDiagnostics(reader.need(json, "videoDiagnostics"));
    return stats;
}

}  // namespace kavri
