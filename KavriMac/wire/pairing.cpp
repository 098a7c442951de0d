#include "KavriMac/wire/pairing.hpp"

#include "core/base64.hpp"
#include "core/kavri_error.hpp"
#include "core/strict_json.hpp"
#include "core/utf8_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace kavri {
namespace {

[[noreturn]] void invalid() { throw KavriError::invalid("Invalid pairing file"); }

// The platform encoder writes "/" as "\/"; a "/" in JSON output only ever stands inside a text.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

// Decoding faults that the JSON reader itself does not see (a number out of its type's range, a
// text that is no UUID or no Base64) are reported as decoder errors, like a wrong type.
[[noreturn]] void corrupted(const std::string& key) {
    throw nlohmann::json::other_error::create(501, "value of \"" + key + "\" is not valid",
                                              static_cast<const nlohmann::json*>(nullptr));
}

std::int64_t integer(const nlohmann::json& json, const std::string& key, std::int64_t minimum, std::int64_t maximum) {
    const auto& value = json.at(key);
    // The reader's own conversion would take true as 1.
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    auto number = StrictJson::integerWithin(value, minimum, maximum);
    if (!number) corrupted(key);
    return *number;
}

}  // namespace

Pairing::Pairing(Uuid id, std::string name, std::string host, std::uint16_t port, std::vector<std::uint8_t> secret)
    : version(1), id(id), name(std::move(name)), host(std::move(host)), port(port), secret(std::move(secret)) {
    validate();
}

void Pairing::validate() const {
    if (version != 1) invalid();
    if (host.empty() || host.size() > 253 || !Utf8Text::isOneWord(host) || host.find('/') != std::string::npos)
        invalid();
    if (name.empty() || name.size() > 200) invalid();
    if (port == 0) invalid();
    if (secret.size() != 32) invalid();
}

std::vector<std::uint8_t> Pairing::encoded() const {
    validate();
    nlohmann::ordered_json json;
    json["version"] = version;
    json["id"] = uuidText(id);
    json["name"] = name;
    json["host"] = host;
    json["port"] = port;
    json["secret"] = Base64::encode(secret);
    auto text = escapeSlashes(json.dump());
    return {text.begin(), text.end()};
}

Pairing Pairing::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > maximumEncodedBytes) throw KavriError::invalid("Pairing file too large");
    auto json = StrictJson::parseDocument<nlohmann::json>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Pairing pairing;
    pairing.version = integer(json, "version", INT64_MIN, INT64_MAX);
    auto id = parseUuid(json.at("id").get<std::string>());
    if (!id) corrupted("id");
    pairing.id = *id;
    pairing.name = json.at("name").get<std::string>();
    pairing.host = json.at("host").get<std::string>();
    pairing.port = static_cast<std::uint16_t>(integer(json, "port", 0, 65535));
    auto secret = Base64::decode(json.at("secret").get<std::string>());
    if (!secret) corrupted("secret");
    pairing.secret = std::move(*secret);
    pairing.validate();
    return pairing;
}

}  // namespace kavri
