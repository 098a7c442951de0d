/*
 * Parses the input as an endpoint and checks what an accepted one promises: a host of bounded
 * length, a nonzero port and a bounded text.
 */
#include "KavriMac/device/direct/direct_candidate_transport.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

// A stored endpoint text of a host record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text({data, size});
    auto endpoint = DirectCandidateTransport::endpoint(text);
    if (endpoint) {
        KAVRI_FUZZ_CHECK(!endpoint->host.empty() && endpoint->host.size() <= DirectCandidateTransport::maximumHostBytes);
        KAVRI_FUZZ_CHECK(endpoint->port != 0);
        // Brackets around a host must be stripped, not kept in it.
        KAVRI_FUZZ_CHECK(endpoint->host.find_first_of("[]/ ") == std::string::npos);
        KAVRI_FUZZ_CHECK(text.size() <= DirectCandidateTransport::maximumEndpointBytes);
    }
    return 0;
}
