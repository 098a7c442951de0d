/*
 * Decodes arbitrary text as session statistics, builds their device summary, and checks that
 * encoding and decoding them again gives an equal value.
 */
#include "KavriMac/host/session_statistics.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerate([&] {
        auto statistics = SessionStatistics::decode(fuzz::text({data, size}));
        statistics.devicesSummary();
        auto again = SessionStatistics::decode(statistics.encoded());
        KAVRI_FUZZ_CHECK(again == statistics);
    });
    return 0;
}
