/*
 * Sends one frame through the pairing codec, then to a host and a client built with fixed
 * identities and key bytes. The three parts tolerate refusals separately, so a frame the codec
 * rejects still reaches both machines.
 */
#include "KavriMac/device/pairing/direct_pairing_client.hpp"
#include "KavriMac/device/pairing/direct_pairing_host.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

namespace {

// Counts up from first, so filled(16, 0x90) gives 0x90 to 0x9F; past 0xFF it wraps to 0.
std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(first + index);
    return bytes;
}

}  // namespace

// One pairing frame from the other side: the codec, then both machines in their first
// receiving state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> frame(data, size);
    fuzz::tolerate([&] {
        auto message = PairWire::decode(frame);
        auto again = PairWire::decode(PairWire::encode(message));
        KAVRI_FUZZ_CHECK(again == message);
    });
    const auto hostID = *parseUuid("6f1c2a30-8d44-4b1e-9a3f-0c7d5e2b9a11");
    const auto deviceID = *parseUuid("1b2c3d4e-5f60-4718-89ab-cdef01234567");
    fuzz::tolerate([&] {
        DirectPairingHost host(hostID, "Mac", "mac", filled(32, 0x40), filled(16, 0x90), {});
        host.receive(frame);
    });
    fuzz::tolerate([&] {
        DirectPairingClient client(deviceID, "iPad", "iPad", filled(32, 0x10), filled(16, 0x70), {});
        // The client is started before it is handed a frame, while the host takes one straight
        // after construction.
        client.start();
        client.receive(frame);
    });
    return 0;
}
