#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// The mesh node's diagnostics record, decoded from the node's JSON. Every key is required; a
// missing, null or mistyped one fails the whole record.
struct TailnetDiagnostics {
    struct Peer {
        std::string id;
        bool online = false;
        std::string relay;
        bool direct = false;
        double handshakeAge = -1;  // seconds; -1 when there was no handshake
        std::int64_t rx = 0;
        std::int64_t tx = 0;

        bool operator==(const Peer&) const = default;
    };

    double uptime = 0;
    std::string state;
    std::string relay;
    std::vector<Peer> peers;
    std::vector<std::string> log;

    // Throws KavriError "Invalid diagnostics".
    static TailnetDiagnostics decode(std::string_view json);

    // Display lines: the node, one per peer, then the log lines unchanged.
    std::vector<std::string> lines() const;

    bool operator==(const TailnetDiagnostics&) const = default;
};

}  // namespace kavri
