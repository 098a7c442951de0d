#pragma once

#include "KavriMac/host/host_seats.hpp"
#include "KavriMac/host/host_video_diagnostics.hpp"
#include "KavriMac/wire/device_identity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

struct ConnectedDevice {
    std::optional<DeviceKind> kind;  // absent when the hello carried no identity
    HostSeatRole role = HostSeatRole::screen;

    bool operator==(const ConnectedDevice&) const = default;
};

// The host status snapshot handed to the status observer; its JSON form is host-status.json.
struct SessionStatistics {
    std::int64_t frames = 0;
    std::int64_t dropped = 0;
    std::int64_t inputs = 0;
    std::int64_t connections = 0;
    bool connected = false;
    bool screenConnected = false;
    std::vector<ConnectedDevice> devices;
    std::string status = "Stopped";
    HostVideoDiagnostics videoDiagnostics;

    // The line naming both seated devices; absent with fewer than two.
    std::optional<std::string> devicesSummary() const;

    // Compact JSON, keys in field order, optional fields only when present. Throws
    // KavriError::invalid when a number is not finite (JSON has no form for it), so a caller
    // writing a file keeps the previous one.
    std::string encoded() const;
    // Unknown keys are ignored; a missing or mistyped required key fails the whole record.
    static SessionStatistics decode(std::string_view json);

    bool operator==(const SessionStatistics&) const = default;
};

}  // namespace kavri
