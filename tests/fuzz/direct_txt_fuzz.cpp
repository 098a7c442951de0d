#include "KavriMac/direct/direct_txt.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

// A browse result's TXT record: entries separated by 0x00, each "key=value".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text({data, size});
    DirectTXT::Record record;
    while (!text.empty()) {
        auto end = text.find('\0');
        auto entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto equals = entry.find('=');
        record[std::string(entry.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : std::string(entry.substr(equals + 1));
    }
    auto host = DirectTXT::parse(record, NetworkEndpoint{"127.0.0.1", 49523}, {});
    if (host) {
        KAVRI_FUZZ_CHECK(!host->name.empty() && host->name.size() <= DirectTXT::maximumNameBytes);
        KAVRI_FUZZ_CHECK(DirectTXT::knownSystem(host->os));
        KAVRI_FUZZ_CHECK(!host->pairingPort || *host->pairingPort != 0);
        // What the host itself would advertise for this entry reads back the same (a name that is
        // not UTF-8 may be cut differently on the way).
        if (DirectTXT::displayName(host->name) == host->name) {
            auto rebuilt = DirectTXT::record(host->id, host->name, host->os, host->standby, host->pairingPort);
            KAVRI_FUZZ_CHECK(DirectTXT::parse(rebuilt, host->endpoint, {}) == host);
        }
    }
    auto hosts = DirectTXT::parse({{record, NetworkEndpoint{"a", 1}}, {record, NetworkEndpoint{"b", 2}}}, {});
    KAVRI_FUZZ_CHECK(hosts.size() == (host ? 2U : 0U));
    return 0;
}
