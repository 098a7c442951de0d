/*
 * Supplies fixed identities, keys and dates for the pairing tests, so that each run derives the
 * same secrets. It also has helpers that frame and unframe JSON bodies, and a pair of machines
 * that have already exchanged their opening messages.
 */
#pragma once

#include "KavriMac/device/pairing/direct_pairing_client.hpp"
#include "KavriMac/device/pairing/direct_pairing_host.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kavri::testing {

// Counts up from the first byte and wraps past 255: filled(32, 0x10) runs from 0x10 to 0x2F. The
// starting values used below give ranges that do not overlap, so swapped inputs show up.
inline Bytes filled(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(first + index);
    return bytes;
}

inline const Uuid hostID = *parseUuid("6f1c2a30-8d44-4b1e-9a3f-0c7d5e2b9a11");
inline const Uuid deviceID = *parseUuid("1b2c3d4e-5f60-4718-89ab-cdef01234567");
inline const CalendarDate pairedAt{800000000.0};

inline DirectPairingHost makeHost(std::string name = "Studio Mac") {
    return DirectPairingHost(hostID, std::move(name), "mac", filled(32, 0x40), filled(16, 0x90), pairedAt);
}
inline DirectPairingClient makeClient(std::string name = "iPad Pro", std::string kind = "iPad") {
    return DirectPairingClient(deviceID, std::move(name), std::move(kind), filled(32, 0x10), filled(16, 0x70), pairedAt);
}

// The text of the KavriError `action` throws, or "" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
    // Only KavriError is turned into text; another exception type escapes and fails the calling
    // test.
    try {
        action();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

// What both fixture machines derive.
inline PairSecrets fixtureSecrets() {
    // Computed from the client's side. The fills repeat those in makeHost and makeClient, so they
    // have to change together.
    return PairSecrets::derive(filled(32, 0x10), PairSecrets::publicKey(filled(32, 0x40)), deviceID, hostID,
                               PairSecrets::publicKey(filled(32, 0x10)), PairSecrets::publicKey(filled(32, 0x40)),
                               filled(16, 0x70), filled(16, 0x90));
}

// Needs a frame of at least two bytes, since it skips the length without checking.
inline std::string bodyOf(const Bytes& frame) { return std::string(frame.begin() + 2, frame.end()); }

// Frames a JSON body as the wire does.
inline Bytes frameOf(const std::string& body) {
    // High byte first: 300 becomes 0x01, 0x2C. No size limit is applied, which lets tests build
    // frames the encoder would refuse.
    Bytes frame{static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size() & 0xFF)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Both machines run up to the point where the host asks for the code; `code` is what the
// device shows.
struct PairedMachines {
    DirectPairingHost host = makeHost();
    DirectPairingClient client = makeClient();
    std::string code;

    PairedMachines() {
        auto hello = client.start();
        // Access through at() throws when an expected output is absent, so a broken exchange stops
        // here.
        auto hostHello = host.receive(hello.at(0).bytes());
        auto reveal = client.receive(hostHello.at(0).bytes());
        // The client answers with two outputs, the frame to send and then the code to show.
        code = reveal.at(1).code();
        auto ask = host.receive(reveal.at(0).bytes());
        EXPECT_EQ(ask, DirectPairingOutputs{DirectPairingOutput::askCode()});
    }
};

}  // namespace kavri::testing
