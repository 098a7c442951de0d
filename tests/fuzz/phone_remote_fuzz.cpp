#include "KavriMac/device/remote/phone_remote_motion.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

// A phone-remote message as it arrives from a peer: decoded, replayed, and written back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerate([&] {
        auto message = PhoneRemoteProtocol::decode({data, size});
        PhoneRemoteMotionReceiver receiver;
        receiver.receive(message);
        receiver.receive(message);
        // What was accepted writes and reads back as itself (or is refused as too large, since
        // numbers may come back longer than they were written).
        auto again = PhoneRemoteProtocol::decode(PhoneRemoteProtocol::encode(message));
        KAVRI_FUZZ_CHECK(again == message);
    });
    return 0;
}
