#pragma once

#include "KavriMac/device/pairing/pair_message.hpp"
#include "core/uuid_text.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavri {

// The pairing frame: a 16-bit big-endian length of 1 to 1024, then that many bytes of JSON.
struct PairWire {
    static constexpr std::size_t headerBytes = 2;
    static constexpr std::size_t maximumBody = 1024;

    struct Identity {
        Uuid id;
        std::string name;
        std::string value;  // the device's kind or the host's system
    };

    // Throws "Invalid pairing message length" when the JSON would not fit one frame.
    static std::vector<std::uint8_t> encode(const PairMessage& message);
    // One whole frame, length prefix included; "Invalid pairing frame" or "Invalid pairing message".
    static PairMessage decode(std::span<const std::uint8_t> frame);
    static std::vector<std::uint8_t> abort(DirectPairingFailure failure);
    // The identity fields of a hello from a host (`host` true) or a device; "Invalid pairing identity".
    static Identity identity(const PairMessage& message, bool host);
};

}  // namespace kavri
