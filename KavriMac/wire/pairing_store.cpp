/*
 * Keeps one encoded pairing per role in the keychain, passing records through the pairing's own
 * encoder and decoder. Keychain statuses other than success become errors, except a missing item
 * on load or remove.
 */
#include "KavriMac/wire/pairing_store.hpp"

#include "core/kavri_error.hpp"

#include <string>

namespace kavri {

namespace {
constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
}

std::optional<Pairing> PairingStore::load(std::string_view role, Keychain& keychain) {
    auto result = keychain.find(service, role);
    if (result.status == KeychainStatus::itemNotFound) return std::nullopt;
    if (result.status != KeychainStatus::success || !result.data)
        throw KavriError::invalid("Keychain read: " + std::to_string(result.status));
    return Pairing::decode(*result.data);
}

void PairingStore::save(const Pairing& pairing, std::string_view role, Keychain& keychain) {
    // Encoding validates first, so an invalid pairing throws before the stored item is touched.
    auto data = pairing.encoded();
    auto status = keychain.update(service, role, data, accessibility);
    // Updating first replaces an existing item in place; adding is tried just for a role that has
    // none yet.
    if (status == KeychainStatus::itemNotFound) status = keychain.add(service, role, data, accessibility);
    if (status != KeychainStatus::success) throw KavriError::invalid("Keychain save: " + std::to_string(status));
}

void PairingStore::remove(std::string_view role, Keychain& keychain) {
    auto status = keychain.remove(service, role);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
        throw KavriError::invalid("Keychain delete: " + std::to_string(status));
}

}  // namespace kavri
