#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kavri {

// One Mac of the mesh status's host list.
struct RemoteMac {
    std::string id;
    std::string name;
    bool online = false;
    std::optional<std::string> hostOS;
    std::optional<bool> standby;  // true while only the Mac's login-item helper runs

    bool operator==(const RemoteMac&) const = default;

    // Throws KavriError "Invalid host entry" when a required key is missing or a value is mistyped.
    static RemoteMac decode(const nlohmann::ordered_json& entry);
    // The five keys in order, absent optional ones left out.
    nlohmann::ordered_json encoded() const;
};

}  // namespace kavri
