#include "KavriMac/direct/direct_tls.hpp"

#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"


namespace kavri {

NetworkParameters DirectTLS::parameters(const std::vector<std::vector<std::uint8_t>>& keys) {
    try {
        return SecureTransport::pskParameters(keys, suite, true);
    } catch (const KavriError&) {
        // The shared set-up names the fault; the direct route reports one text for all of them.
        throw KavriError::invalid("Invalid direct keys");
    }
}

bool DirectTLS::accepts(const std::optional<TlsMetadata>& metadata) {
    return SecureTransport::negotiatedDirectSuite(metadata);
}

}  // namespace kavri
