/*
 * Turns JSON values into compact text and compacts text that is already JSON. Values are
 * serialised by the JSON library, while given text is only checked by the strict parser and then
 * copied byte by byte, which keeps its key order and number spelling. Both paths end in the same
 * escaping step.
 */
#include "mesh-node/node_json.hpp"

#include "core/strict_json.hpp"

namespace kavri::mesh {
namespace {

// A dumped document holds <, > and & only inside its strings.
std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string jsonText(const nlohmann::json& value) {
    // Invalid UTF-8 is written as U+FFFD instead of making dump throw.
    return escapeHTML(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string jsonText(const nlohmann::ordered_json& value) {
    return escapeHTML(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string successText() { return jsonText(nlohmann::json{{"ok", true}}); }

std::string failureText(std::string_view error) { return jsonText(nlohmann::json{{"error", std::string(error)}}); }

std::optional<std::string> compactJSON(std::string_view text) {
    try {
        StrictJson::parseDocument(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    // Tracks string state so that only white space between tokens goes: {"a" : "x \" y"} becomes
    // {"a":"x \" y"}, as the escaped flag stops \" from ending the string.
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else if (c == '"') {
            inString = true;
        }
        out += c;
    }
    return escapeHTML(out);
}

}  // namespace kavri::mesh
