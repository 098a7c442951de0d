/*
 * Decodes the input as a pairing and requires an accepted one to survive encoding and decoding
 * unchanged.
 */
#include "KavriMac/wire/pairing.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerate([&] {
        auto pairing = Pairing::decode({data, size});
        auto again = Pairing::decode(pairing.encoded());
        KAVRI_FUZZ_CHECK(again == pairing);
    });
    return 0;
}
