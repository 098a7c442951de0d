/*
 * Turns a pairing message into one length-prefixed JSON frame and back, and extracts the sender's
 * identity from a decoded message. Encoding serializes the fields that are present, measures the
 * result and puts the length in front. Decoding checks length, UTF-8 and JSON in that order before
 * it reads a field. Which fields a given message type must carry is not checked in either
 * direction; the identity step adds its own stricter rules. No state is kept between calls.
 */
#include "KavriMac/device/pairing/pair_wire.hpp"

#include "core/big_endian.hpp"
#include "core/kavri_error.hpp"
#include "core/strict_json.hpp"
#include "core/utf8_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace kavri {
namespace {

using Json = nlohmann::json;  // a sorted map: keys come out in the order the frame wants

// Being [[noreturn]], these two let callers dereference an optional right after the check that
// guards it.
[[noreturn]] void invalidFrame() { throw KavriError::invalid("Invalid pairing frame"); }
[[noreturn]] void invalidIdentity() { throw KavriError::invalid("Invalid pairing identity"); }

// An absent value leaves its key out altogether instead of writing a null; an empty string is
// still written.
void put(Json& json, const char* key, const std::optional<std::string>& value) {
    if (value) json[key] = *value;
}

std::optional<std::string> text(const StrictJson& reader, const StrictJson::Json& object, const char* key) {
    return reader.optional(object, key, &StrictJson::text);
}

bool oneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
    for (auto candidate : allowed)
        if (candidate == value) return true;
    return false;
}

}  // namespace

std::vector<std::uint8_t> PairWire::encode(const PairMessage& message) {
    Json json = Json::object();
    json["t"] = message.t;
    if (message.v) json["v"] = *message.v;
    put(json, "id", message.id);
    put(json, "name", message.name);
    put(json, "kind", message.kind);
    put(json, "os", message.os);
    put(json, "commit", message.commit);
    put(json, "pub", message.pub);
    put(json, "nonce", message.nonce);
    put(json, "mac", message.mac);
    put(json, "reason", message.reason);
    std::string body;
    try {
        body = json.dump();
    } catch (const Json::exception&) {
        // A text that is not UTF-8 has no JSON form.
        throw KavriError::invalid("Invalid pairing message");
    }
    // The limit applies to the serialized bytes, so a quote inside a name costs two. It also keeps
    // the cast to 16 bits below lossless.
    if (body.empty() || body.size() > maximumBody) throw KavriError::invalid("Invalid pairing message length");
    std::vector<std::uint8_t> frame;
    frame.reserve(headerBytes + body.size());
    // A body of 300 bytes (0x012C) gets the prefix 01 2C.
    BigEndianWriter(frame).u16(static_cast<std::uint16_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

PairMessage PairWire::decode(std::span<const std::uint8_t> frame) {
    BigEndianReader reader(frame);
    auto length = reader.u16();
    // The span must hold exactly one frame: with a prefix of 01 2C, 302 bytes in all. A truncated
    // body and trailing bytes are both refused.
    if (!length || *length == 0 || *length > maximumBody || reader.remaining() != *length) invalidFrame();
    auto body = reader.rest();
    if (!Utf8Text::isWellFormed(body)) invalidFrame();

    const StrictJson json("Invalid pairing message");
    // JSON text never holds a raw NUL, and the parser would take one for the end of the input
    // and ignore whatever follows it.
    if (std::find(body.begin(), body.end(), std::uint8_t{0}) != body.end()) throw json.failure();
    const StrictJson::Json document =
        json.parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    const StrictJson::Json& object = json.object(document);
    PairMessage message;
    // Only `t` is mandatory here; the other fields stay empty when their key is missing.
    message.t = json.text(json.need(object, "t"));
    if (const StrictJson::Json* v = json.find(object, "v")) message.v = json.integer(*v);
    message.id = text(json, object, "id");
    message.name = text(json, object, "name");
    message.kind = text(json, object, "kind");
    message.os = text(json, object, "os");
    message.commit = text(json, object, "commit");
    message.pub = text(json, object, "pub");
    message.nonce = text(json, object, "nonce");
    message.mac = text(json, object, "mac");
    message.reason = text(json, object, "reason");
    return message;
}

// Keys are written in sorted order, as encode would. The failure text goes in unescaped, so
// toString must yield text without quotes, backslashes or control characters.
std::vector<std::uint8_t> PairWire::abort(DirectPairingFailure failure) {
    std::string body = "{\"reason\":\"";
    body += toString(failure);
    body += "\",\"t\":\"abort\"}";
    std::vector<std::uint8_t> frame;
    frame.reserve(headerBytes + body.size());
    BigEndianWriter(frame).u16(static_cast<std::uint16_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

PairWire::Identity PairWire::identity(const PairMessage& message, bool host) {
    if (!message.id) invalidIdentity();
    auto id = parseUuid(*message.id);
    if (!id) invalidIdentity();
    // The limit counts UTF-8 bytes, not characters, so accented names reach it sooner.
    if (!message.name || message.name->empty() || message.name->size() > DirectPeer::maximumNameBytes) invalidIdentity();
    // Only the field for the requested role is looked at; the other may hold anything.
    const auto& value = host ? message.os : message.kind;
    if (!value) invalidIdentity();
    // The match is exact and case-sensitive: "iPad" passes, "ipad" does not.
    if (host ? !oneOf(*value, {"mac", "windows", "linux"}) : !oneOf(*value, {"iPad", "iPhone", "desktop"}))
        invalidIdentity();
    return {*id, *message.name, *value};
}

}  // namespace kavri
