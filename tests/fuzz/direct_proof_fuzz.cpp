#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "core/uuid_text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

// A hello's capability list on the direct route (the proof check) and a ready's on the device
// (the host identity).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Uuid host = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    static const std::vector<std::uint8_t> key(32, 0x42);
    auto features = fuzz::text({data, size});
    auto device = DeviceIdentity::parse(features);
    bool proven = device && DirectProof::verify(features, device->id, host, key);
    // A proof for one host never passes for another.
    if (proven) KAVRI_FUZZ_CHECK(!DirectProof::verify(features, device->id, randomUuid(), key));
    (void)DirectProof::hostID(features);
    return 0;
}
