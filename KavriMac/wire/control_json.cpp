/*
 * Converts a control message to JSON bytes and back. Writing validates first and then serialises;
 * reading bounds the size, parses, checks field types and validates last, so neither direction
 * hands on a message that breaks the rules. Type faults and unwritable values share one error,
 * while broken rules and a bad size raise their own.
 */
#include "KavriMac/wire/control.hpp"

#include "core/kavri_error.hpp"
#include "core/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

using Json = nlohmann::ordered_json;

// Every JSON fault of a control message, read or written, is this one error.
const StrictJson reader("Invalid control JSON");

KavriError invalidJson() { return reader.failure(); }

// Whole numbers go out as JSON integers, as the peer's own encoder writes them; the reader
// takes either form for a Double field.
Json number(double value) {
    // JSON has no NaN or infinity, and the library would write null in their place, so they are
    // refused here.
    if (!std::isfinite(value)) throw invalidJson();
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    // 1920.0 goes out as 1920 and 0.5 stays a fraction. The limit also keeps the cast within the
    // integer's range; a larger whole number is written as a double.
    if (std::floor(value) == value && std::fabs(value) <= exactLimit) return static_cast<std::int64_t>(value);
    return value;
}

Control readControl(const Json& object) {
    const auto& r = reader;
    r.object(object);
    auto kind = Control::kindFromString(r.text(r.need(object, "kind")));
    if (!kind) throw invalidJson();
    // These fields and the kind are required, even when the kind leaves them at their defaults.
    // The code is bounded before the narrowing cast, since 65536 would otherwise wrap to 0.
    Control control(*kind, r.number(r.need(object, "x")), r.number(r.need(object, "y")),
                    static_cast<std::uint16_t>(r.unsignedAtMost(r.need(object, "code"), std::numeric_limits<std::uint16_t>::max())),
                    r.boolean(r.need(object, "down")), r.text(r.need(object, "text")));
    // From here on a field may be absent, which leaves the member empty rather than zero.
    control.pointerHeight = r.optional(object, "pointerHeight", &StrictJson::number);
    control.framesPerSecond = r.optional(object, "framesPerSecond", &StrictJson::integer);
    control.inputSequence = r.optional(object, "inputSequence", &StrictJson::unsignedInteger);
    control.cursorWidth = r.optional(object, "cursorWidth", &StrictJson::number);
    control.cursorHeight = r.optional(object, "cursorHeight", &StrictJson::number);
    control.cursorAreaWidth = r.optional(object, "cursorAreaWidth", &StrictJson::number);
    control.cursorAreaHeight = r.optional(object, "cursorAreaHeight", &StrictJson::number);
    control.byteCount = r.optional(object, "byteCount", &StrictJson::integer);
    control.capsLock = r.optional(object, "capsLock", &StrictJson::boolean);
    control.features = r.optional(object, "features", &StrictJson::text);
    control.epoch = r.optional(object, "epoch", &StrictJson::unsignedInteger);
    control.pressure = r.optional(object, "pressure", &StrictJson::number);
    return control;
}

}  // namespace

std::vector<std::uint8_t> Control::encoded() const {
    validate();
    Json object;
    object["kind"] = toString(kind);
    // An empty optional leaves its key out altogether. The ordered JSON type keeps insertion
    // order, so the order of these assignments is the order of the keys in the output; a new field
    // belongs at its place in the struct.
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
        // Strings are checked for UTF-8 only while dumping, so this is where a bad text or
        // features value surfaces.
        json = object.dump();
    } catch (const Json::exception&) {
        throw invalidJson();  // a text that is not UTF-8
    }
    return std::vector<std::uint8_t>(json.begin(), json.end());
}

Control Control::decode(std::span<const std::uint8_t> data) {
    // Tested before parsing, so an oversized payload costs no parsing work. Exactly 16,384 bytes
    // still passes.
    if (data.empty() || data.size() > maximumBytes) throw KavriError::invalid("Control payload too large");
    auto control = readControl(reader.parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    // readControl checks only presence and types; the rules between fields are checked here,
    // before the caller sees the message.
    control.validate();
    return control;
}

}  // namespace kavri
