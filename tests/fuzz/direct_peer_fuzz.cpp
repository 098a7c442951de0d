#include "KavriMac/direct/direct_peer.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

// A stored peer record as the key store hands it back: read, checked for both roles, and a
// record that reads comes back the same from its own encoding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerate([&] {
        auto peer = DirectPeer::decode({data, size});
        if (!peer) return;
        for (auto role : {DirectPeerRole::host, DirectPeerRole::client}) fuzz::tolerate([&] { peer->validate(role); });
        auto again = DirectPeer::decode(peer->encoded());
        KAVRI_FUZZ_CHECK(again && *again == *peer);
    });
    return 0;
}
