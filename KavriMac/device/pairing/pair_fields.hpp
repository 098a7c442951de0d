#pragma once

#include "KavriMac/device/pairing/pair_secrets.hpp"

#include <optional>
#include <string>

namespace kavri {

// A Base64 field that must hold exactly `bytes` bytes in canonical form; throws "Invalid
// pairing field" otherwise.
Bytes pairField(const std::optional<std::string>& text, std::size_t bytes);

bool isPairNameLength(const std::string& name);

}  // namespace kavri
