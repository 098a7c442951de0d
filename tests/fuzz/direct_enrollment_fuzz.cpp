#include "KavriMac/direct/direct_enrollment.hpp"
#include "core/uuid_text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

// The enrollment texts a device or a host receives. A request that reads is answered by a real
// host side, and a reply that reads reaches a real device side's confirmation check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Uuid client = *parseUuid("11111111-2222-4333-8444-555555555555");
    static const Uuid host = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    static const std::vector<std::uint8_t> privateKey(32, 0x42);
    static const std::vector<std::uint8_t> nonce(16, 0x24);
    auto text = fuzz::text({data, size});
    fuzz::tolerate([&] {
        auto request = DirectEnrollment::parseRequest(text);
        KAVRI_FUZZ_CHECK(request.publicMessage.size() == DirectEnrollment::publicMessageBytes);
        KAVRI_FUZZ_CHECK(!request.name.empty() && request.name.size() <= DirectEnrollment::maximumNameBytes);
        DirectEnrollment side(DirectEnrollment::Role::host, client, host, privateKey, nonce);
        auto [reply, key] = side.reply(request, "Studio", "mac");
        KAVRI_FUZZ_CHECK(key.size() == 32);
        KAVRI_FUZZ_CHECK(DirectEnrollment::parseReply(reply).os == "mac");
    });
    fuzz::tolerate([&] {
        auto reply = DirectEnrollment::parseReply(text);
        KAVRI_FUZZ_CHECK(reply.mac.size() == 32);
        DirectEnrollment side(DirectEnrollment::Role::client, client, host, privateKey, nonce);
        (void)side.key(reply);
    });
    return 0;
}
