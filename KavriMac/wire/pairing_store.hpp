#pragma once

#include "KavriMac/wire/pairing.hpp"
#include "platform/keychain/keychain.hpp"

#include <optional>
#include <string_view>

namespace kavri {

// The pairing record in the key store: one generic-password item per role under the service
// "orbitlane.trelmox.pairing.v1", never leaving this machine. Calls run on the caller's thread.
struct PairingStore {
    static constexpr std::string_view service = "orbitlane.trelmox.pairing.v1";

    // None when the role has no item; a damaged item is an error.
    static std::optional<Pairing> load(std::string_view role, Keychain& keychain = Keychain::system());
    static void save(const Pairing& pairing, std::string_view role, Keychain& keychain = Keychain::system());
    // A missing item is not an error.
    static void remove(std::string_view role, Keychain& keychain = Keychain::system());
};

}  // namespace kavri
