#include "KavriMac/host/session_statistics.hpp"

#include "core/kavri_error.hpp"
#include "core/localization.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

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

const Json* find(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const Json& need(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) throw KavriError::invalid(decodeFailure);
    return *value;
}

std::int64_t integer(const Json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw KavriError::invalid(decodeFailure);
        }
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) throw KavriError::invalid(decodeFailure);
    return value.get<std::int64_t>();
}

double number(const Json& value) {
    if (!value.is_number()) throw KavriError::invalid(decodeFailure);
    return value.get<double>();
}

bool boolean(const Json& value) {
    if (!value.is_boolean()) throw KavriError::invalid(decodeFailure);
    return value.get<bool>();
}

std::string text(const Json& value) {
    if (!value.is_string()) throw KavriError::invalid(decodeFailure);
    return value.get<std::string>();
}

const Json& object(const Json& value) {
    if (!value.is_object()) throw KavriError::invalid(decodeFailure);
    return value;
}

std::optional<std::int64_t> optionalInteger(const Json& from, const char* key) {
    const Json* value = find(from, key);
    return value ? std::optional(integer(*value)) : std::nullopt;
}

std::optional<double> optionalNumber(const Json& from, const char* key) {
    const Json* value = find(from, key);
    return value ? std::optional(number(*value)) : std::nullopt;
}

std::optional<std::string> optionalText(const Json& from, const char* key) {
    const Json* value = find(from, key);
    return value ? std::optional(text(*value)) : std::nullopt;
}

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
    object(json);
    HostVideoDiagnostics d;
    d.sampledAt = optionalNumber(json, "sampledAt");
    d.captureArrivals = integer(need(json, "captureArrivals"));
    d.frameLimitDropped = integer(need(json, "frameLimitDropped"));
    d.inFlightDropped = integer(need(json, "inFlightDropped"));
    d.submitted = integer(need(json, "submitted"));
    d.capturedSubmissions = integer(need(json, "capturedSubmissions"));
    d.repeatedSubmissions = integer(need(json, "repeatedSubmissions"));
    d.coalescedCaptures = integer(need(json, "coalescedCaptures"));
    d.blockedCadenceTicks = integer(need(json, "blockedCadenceTicks"));
    d.maximumVideoWindow = optionalInteger(json, "maximumVideoWindow");
    d.encodedCompletions = integer(need(json, "encodedCompletions"));
    d.latestSourcePTSInterval = optionalNumber(json, "latestSourcePTSInterval");
    d.minimumSourcePTSInterval = optionalNumber(json, "minimumSourcePTSInterval");
    d.maximumSourcePTSInterval = optionalNumber(json, "maximumSourcePTSInterval");
    d.inFlight = integer(need(json, "inFlight"));
    d.rateWindow = integer(need(json, "rateWindow"));
    d.bitRate = integer(need(json, "bitRate"));
    d.roundTrip = optionalNumber(json, "roundTrip");
    d.encodeLatencySeconds = optionalNumber(json, "encodeLatencySeconds");
    d.colorPrimaries = optionalText(json, "colorPrimaries");
    d.colorTransferFunction = optionalText(json, "colorTransferFunction");
    d.yCbCrMatrix = optionalText(json, "yCbCrMatrix");
    d.colorSpaceName = optionalText(json, "colorSpaceName");
    d.capturedWidth = optionalInteger(json, "capturedWidth");
    d.capturedHeight = optionalInteger(json, "capturedHeight");
    return d;
}

Json encode(const ConnectedDevice& device) {
    Json json = Json::object();
    if (device.kind) json["kind"] = std::string(toString(*device.kind));
    json["role"] = std::string(toString(device.role));
    return json;
}

ConnectedDevice decodeDevice(const Json& json) {
    object(json);
    ConnectedDevice device;
    if (const Json* kind = find(json, "kind")) {
        device.kind = deviceKindFromString(text(*kind));
        if (!device.kind) throw KavriError::invalid(decodeFailure);
    }
    auto role = hostSeatRoleFromString(text(need(json, "role")));
    if (!role) throw KavriError::invalid(decodeFailure);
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
    Json json;
    try {
        json = Json::parse(source);
    } catch (const nlohmann::json::exception&) {
        throw KavriError::invalid(decodeFailure);
    }
    object(json);
    SessionStatistics stats;
    stats.frames = integer(need(json, "frames"));
    stats.dropped = integer(need(json, "dropped"));
    stats.inputs = integer(need(json, "inputs"));
    stats.connections = integer(need(json, "connections"));
    stats.connected = boolean(need(json, "connected"));
    stats.screenConnected = boolean(need(json, "screenConnected"));
    const Json& devices = need(json, "devices");
    if (!devices.is_array()) throw KavriError::invalid(decodeFailure);
    for (const auto& device : devices) stats.devices.push_back(decodeDevice(device));
    stats.status = text(need(json, "status"));
    stats.videoDiagnostics = decodeDiagnostics(need(json, "videoDiagnostics"));
    return stats;
}

}  // namespace kavri
