#include "KavriMac/wire/pairing.hpp"

#include "core/base64.hpp"
#include "core/kavri_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace kavri {
namespace {

[[noreturn]] void invalid() { throw KavriError::invalid("Invalid pairing file"); }

// The white-space characters of Unicode, as UTF-8 code points.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 loosely enough to find white space; JSON text is valid UTF-8 already.
bool containsWhiteSpace(const std::string& text) {
    for (std::size_t index = 0; index < text.size();) {
        auto byte = static_cast<unsigned char>(text[index]);
        char32_t point = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            point = byte & 0x07;
            length = 4;
        } else if (byte >= 0xE0) {
            point = byte & 0x0F;
            length = 3;
        } else if (byte >= 0xC0) {
            point = byte & 0x1F;
            length = 2;
        }
        for (std::size_t next = 1; next < length && index + next < text.size(); ++next)
            point = (point << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3F);
        if (isWhiteSpace(point)) return true;
        index += length;
    }
    return false;
}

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
    if (value.is_number_integer() || value.is_number_unsigned()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(maximum)) corrupted(key);
        auto number = value.get<std::int64_t>();
        if (number < minimum || number > maximum) corrupted(key);
        return number;
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Below maximum + 1: a maximum of INT64_MAX becomes 2^63 as a double, which no int64 holds.
        if (!(number >= static_cast<double>(minimum) && number < static_cast<double>(maximum) + 1.0) ||
            number != static_cast<double>(static_cast<std::int64_t>(number)))
            corrupted(key);
        return static_cast<std::int64_t>(number);
    }
    return value.get<std::int64_t>();  // throws the reader's type error
}

}  // namespace

Pairing::Pairing(Uuid id, std::string name, std::string host, std::uint16_t port, std::vector<std::uint8_t> secret)
    : version(1), id(id), name(std::move(name)), host(std::move(host)), port(port), secret(std::move(secret)) {
    validate();
}

void Pairing::validate() const {
    if (version != 1) invalid();
    if (host.empty() || host.size() > 253 || containsWhiteSpace(host) || host.find('/') != std::string::npos)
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
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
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
