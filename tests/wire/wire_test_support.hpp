#pragma once

#include "core/kavri_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::test {

// The KavriError text `action` throws, or "" when it does not throw.
inline std::string errorOf(auto&& action) {
    try {
        action();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace kavri::test
