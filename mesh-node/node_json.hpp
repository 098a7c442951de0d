#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kavri::mesh {

// Compact JSON with <, > and & written as \u003c, \u003e and \u0026, so a result can sit in a
// page without changing its meaning. Keys come out in the object's own order: sorted for
// nlohmann::json, as inserted for ordered_json.
std::string jsonText(const nlohmann::json& value);
std::string jsonText(const nlohmann::ordered_json& value);

// {"ok":true} and {"error":text}.
std::string successText();
std::string failureText(std::string_view error);

// `text` without white space between tokens and with <, > and & escaped in its strings; its
// keys, key order and escapes otherwise stay as written. None when the strict reader refuses
// `text` (not one JSON value, a NUL byte in it, nested too deeply).
std::optional<std::string> compactJSON(std::string_view text);

}  // namespace kavri::mesh
