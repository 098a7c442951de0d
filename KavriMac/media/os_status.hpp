#pragma once

#include <cstdint>
#include <string_view>

namespace kavri {

// Turns a non-zero platform status into KavriError::invalid("<operation>: OSStatus <code>").
void check(std::int32_t status, std::string_view operation);

}  // namespace kavri
