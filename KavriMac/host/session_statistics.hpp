#pragma once

#include "KavriMac/host/host_seats.hpp"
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

// Video pipeline snapshot of the primary device; counters are copies of the pipeline's.
struct HostVideoDiagnostics {
    std::optional<double> sampledAt;
    std::int64_t captureArrivals = 0;
    std::int64_t frameLimitDropped = 0;  // reserved, always 0
    std::int64_t inFlightDropped = 0;    // reserved, always 0
    std::int64_t submitted = 0;
    std::int64_t capturedSubmissions = 0;
    std::int64_t repeatedSubmissions = 0;
    std::int64_t coalescedCaptures = 0;
    std::int64_t blockedCadenceTicks = 0;
    std::optional<std::int64_t> maximumVideoWindow;
    std::int64_t encodedCompletions = 0;
    std::optional<double> latestSourcePTSInterval;
    std::optional<double> minimumSourcePTSInterval;
    std::optional<double> maximumSourcePTSInterval;
    std::int64_t inFlight = 0;
    std::int64_t rateWindow = 2;
    std::int64_t bitRate = 0;
    std::optional<double> roundTrip;
    std::optional<double> encodeLatencySeconds;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> colorTransferFunction;
    std::optional<std::string> yCbCrMatrix;
    std::optional<std::string> colorSpaceName;
    std::optional<std::int64_t> capturedWidth;
    std::optional<std::int64_t> capturedHeight;

    bool operator==(const HostVideoDiagnostics&) const = default;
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
