/*
 * Splits an input into a short token and a capability list, then feeds both to the list's lookups
 * and to the two readers built on the same text. The checks hold pieces to one rule: none is empty
 * or keeps a separator, and the list contains it.
 */
#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#include <string>

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte sets the token's length: 37 % 32 asks for 5 bytes.
    fuzz::Cursor cursor(data, size);
    // A token to look for, then the list the device sent.
    auto token = std::string(fuzz::text(cursor.bytes(cursor.byte() % 32)));
    auto list = fuzz::text(cursor.rest());
    fuzz::tolerate([&] {
        for (auto piece : CapabilityList::pieces(list)) {
            KAVRI_FUZZ_CHECK(!piece.empty());
            KAVRI_FUZZ_CHECK(piece.find(';') == std::string_view::npos);
            KAVRI_FUZZ_CHECK(CapabilityList::contains(list, piece));
        }
        CapabilityList::contains(list, token);
        for (auto piece : CapabilityList::withPrefix(list, token)) KAVRI_FUZZ_CHECK(piece.starts_with(token));
        CapabilityList::value(token, list);
        DeviceIdentity::parse(list);
        HEVC444Capability::parse(list);
    });
    return 0;
}
