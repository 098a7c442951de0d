#include "KavriMac/wire/wire_header.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerate([&] {
        auto header = WireHeader::decode({data, size});
        // A header that was read must write back and read again as itself.
        auto again = WireHeader::decode(header.encoded());
        KAVRI_FUZZ_CHECK(again == header);
    });
    return 0;
}
