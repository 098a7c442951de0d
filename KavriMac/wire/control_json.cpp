#include "KavriMac/wire/control.hpp"

#include "core/kavri_error.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

using Json = nlohmann::ordered_json;

KavriError invalidJson() { return KavriError::invalid("Invalid control JSON"); }

// Whole numbers go out as JSON integers, as the peer's own encoder writes them; the reader
// takes either form for a Double field.
Json number(double value) {
    if (!std::isfinite(value)) throw invalidJson();
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    if (std::floor(value) == value && std::fabs(value) <= exactLimit) return static_cast<std::int64_t>(value);
    return value;
}

// A key that is missing or null counts as absent.
const Json* field(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const Json& required(const Json& object, const char* key) {
    const auto* value = field(object, key);
    if (value == nullptr) throw invalidJson();
    return *value;
}

// Booleans are not numbers here, and numbers are not Booleans.
double asDouble(const Json& value) {
    if (!value.is_number()) throw invalidJson();
    return value.get<double>();
}

std::uint64_t asUnsigned(const Json& value, std::uint64_t maximum) {
    if (!value.is_number_unsigned()) throw invalidJson();
    auto number = value.get<std::uint64_t>();
    if (number > maximum) throw invalidJson();
    return number;
}

std::int64_t asSigned(const Json& value) {
    if (value.is_number_unsigned()) {
        return static_cast<std::int64_t>(asUnsigned(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    }
    if (!value.is_number_integer()) throw invalidJson();
    return value.get<std::int64_t>();
}

bool asBool(const Json& value) {
    if (!value.is_boolean()) throw invalidJson();
    return value.get<bool>();
}

std::string asText(const Json& value) {
    if (!value.is_string()) throw invalidJson();
    return value.get<std::string>();
}

template <typename Read>
auto optionalField(const Json& object, const char* key, Read read) -> std::optional<decltype(read(object))> {
    const auto* value = field(object, key);
    if (value == nullptr) return std::nullopt;
    return read(*value);
}

Control readControl(const Json& object) {
    if (!object.is_object()) throw invalidJson();
    auto kind = Control::kindFromString(asText(required(object, "kind")));
    if (!kind) throw invalidJson();
    Control control(*kind, asDouble(required(object, "x")), asDouble(required(object, "y")),
                    static_cast<std::uint16_t>(asUnsigned(required(object, "code"), std::numeric_limits<std::uint16_t>::max())),
                    asBool(required(object, "down")), asText(required(object, "text")));
    auto anyUnsigned = [](const Json& value) { return asUnsigned(value, std::numeric_limits<std::uint64_t>::max()); };
    control.pointerHeight = optionalField(object, "pointerHeight", asDouble);
    control.framesPerSecond = optionalField(object, "framesPerSecond", asSigned);
    control.inputSequence = optionalField(object, "inputSequence", anyUnsigned);
    control.cursorWidth = optionalField(object, "cursorWidth", asDouble);
    control.cursorHeight = optionalField(object, "cursorHeight", asDouble);
    control.cursorAreaWidth = optionalField(object, "cursorAreaWidth", asDouble);
    control.cursorAreaHeight = optionalField(object, "cursorAreaHeight", asDouble);
    control.byteCount = optionalField(object, "byteCount", asSigned);
    control.capsLock = optionalField(object, "capsLock", asBool);
    control.features = optionalField(object, "features", asText);
    control.epoch = optionalField(object, "epoch", anyUnsigned);
    control.pressure = optionalField(object, "pressure", asDouble);
    return control;
}

}  // namespace

std::vector<std::uint8_t> Control::encoded() const {
    validate();
    Json object;
    object["kind"] = toString(kind);
    if (pointerHeight) object["pointerHeight"] = number(*pointerHeight);
    if (framesPerSecond) object["framesPerSecond"] = *framesPerSecond;
    if (inputSequence) object["inputSequence"] = *inputSequence;
    if (cursorWidth) object["cursorWidth"] = number(*cursorWidth);
    if (cursorHeight) object["cursorHeight"] = number(*cursorHeight);
    if (cursorAreaWidth) object["cursorAreaWidth"] = number(*cursorAreaWidth);
    if (cursorAreaHeight) object["cursorAreaHeight"] = number(*cursorAreaHeight);
    if (byteCount) object["byteCount"] = *byteCount;
    if (capsLock) object["capsLock"] = *capsLock;
    if (features) object["features"] = *features;
    if (epoch) object["epoch"] = *epoch;
    if (pressure) object["pressure"] = number(*pressure);
    object["x"] = number(x);
    object["y"] = number(y);
    object["code"] = code;
    object["down"] = down;
    object["text"] = text;
    std::string json;
    try {
        json = object.dump();
    } catch (const Json::exception&) {
        throw invalidJson();  // a text that is not UTF-8
    }
    return std::vector<std::uint8_t>(json.begin(), json.end());
}

Control Control::decode(std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > maximumBytes) throw KavriError::invalid("Control payload too large");
    Json object;
    try {
        object = Json::parse(data.begin(), data.end());
    } catch (const Json::exception&) {
        throw invalidJson();
    }
    auto control = readControl(object);
    control.validate();
    return control;
}

}  // namespace kavri
