#include "KavriMac/wire/control.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerate([&] {
        auto control = Control::decode({data, size});
        // What was accepted is valid, so it writes and reads back as itself.
        auto again = Control::decode(control.encoded());
        KAVRI_FUZZ_CHECK(again == control);
    });
    return 0;
}
