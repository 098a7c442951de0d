/*
 * Turns TlsOptions into a configured OpenSSL context for pre-shared-key TLS 1.2, for either the
 * server or the client side. The constructor checks the options first and then applies them,
 * throwing NetworkError at the first one it cannot use, so a finished object has passed those
 * checks. During handshakes OpenSSL calls back into the static functions, which find their
 * TlsContext again through a pointer stored in the SSL_CTX or passed as the callback argument.
 * Those callbacks read the options and protocol list that the constructor filled, so the object
 * must outlive the handshakes it serves.
 */
#include "platform/network/tls_context.hpp"

#include "platform/network/network_error.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace kavri {
namespace {

struct SuiteName {
    std::uint16_t suite;
    const char* name;
};
// Doubles as the list of suites this layer accepts: a number without a row here makes the
// constructor throw.
constexpr SuiteName suiteNames[] = {
    {0x00A8, "PSK-AES128-GCM-SHA256"},
    {0xCCAC, "ECDHE-PSK-CHACHA20-POLY1305"},
};

// Both PSK suites pass level 2; fixed here so a system-wide setting cannot drop either.
constexpr int securityLevel = 2;

// Asio keeps its own data in the context's first slot; ours gets a slot of its own.
int contextSlot() {
    // Allocated once per process, since every context must use the same index. A negative value
    // means OpenSSL refused; the constructor checks for that.
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// The PSK callbacks get no argument of their own, so the SSL_CTX has to lead back to the object.
TlsContext* contextOf(SSL* ssl) {
    return static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextSlot()));
}

}  // namespace

const char* TlsContext::cipherName(std::uint16_t suite) {
    for (const auto& entry : suiteNames)
        if (entry.suite == suite) return entry.name;
    return nullptr;
}

std::shared_ptr<TlsContext> TlsContext::make(const TlsOptions& options, Role role) {
    return std::make_shared<TlsContext>(options, role);
}

TlsContext::TlsContext(const TlsOptions& options, Role role)
    : options_(options),
      role_(role),
      ssl_(role == Role::server ? boost::asio::ssl::context::tls_server : boost::asio::ssl::context::tls_client) {
    if (options_.minimumVersion != 0x0303 || options_.maximumVersion != 0x0303)
        throw NetworkError::tls("only TLS 1.2 is supported");
    if (options_.cipherSuites.empty()) throw NetworkError::tls("no cipher suite");
    // Builds OpenSSL's colon-separated list in the order given: 0x00A8 then 0xCCAC yields
    // "PSK-AES128-GCM-SHA256:ECDHE-PSK-CHACHA20-POLY1305".
    std::string ciphers;
    for (auto suite : options_.cipherSuites) {
        const char* name = cipherName(suite);
        if (!name) throw NetworkError::tls("unsupported cipher suite");
        if (!ciphers.empty()) ciphers += ':';
        ciphers += name;
    }
    // OpenSSL hands identities over as C strings, so one containing a zero byte would be cut short
    // and never match. The size limits are those of OpenSSL's own PSK buffers.
    for (const auto& entry : options_.preSharedKeys) {
        if (entry.key.empty() || entry.key.size() > PSK_MAX_PSK_LEN || entry.identity.empty() ||
            entry.identity.size() > PSK_MAX_IDENTITY_LEN ||
            std::find(entry.identity.begin(), entry.identity.end(), 0) != entry.identity.end())
            throw NetworkError::tls("unusable pre-shared key");
    }
    if (role_ == Role::client && options_.preSharedKeys.empty()) throw NetworkError::tls("no pre-shared key to offer");
    // Each name is preceded by its length in one byte, hence the limit of 255: "h2" becomes the
    // bytes 02 68 32.
    for (const auto& protocol : options_.applicationProtocols) {
        if (protocol.empty() || protocol.size() > 255) throw NetworkError::tls("invalid application protocol");
        protocols_.push_back(static_cast<unsigned char>(protocol.size()));
        protocols_.insert(protocols_.end(), protocol.begin(), protocol.end());
    }

    SSL_CTX* context = ssl_.native_handle();
    // Stores a raw `this`, which stays valid because the class cannot be copied or moved.
    if (contextSlot() < 0 || SSL_CTX_set_ex_data(context, contextSlot(), this) != 1)
        throw NetworkError::tls("TLS options refused");
    SSL_CTX_set_security_level(context, securityLevel);
    if (SSL_CTX_set_min_proto_version(context, options_.minimumVersion) != 1 ||
        SSL_CTX_set_max_proto_version(context, options_.maximumVersion) != 1 ||
        SSL_CTX_set_cipher_list(context, ciphers.c_str()) != 1)
        throw NetworkError::tls("TLS options refused");
    if (role_ == Role::server) {
        SSL_CTX_set_psk_server_callback(context, &TlsContext::serverKey);
        if (!protocols_.empty()) SSL_CTX_set_alpn_select_cb(context, &TlsContext::selectProtocol, this);
    } else {
        SSL_CTX_set_psk_client_callback(context, &TlsContext::clientKey);
        // Unlike most of OpenSSL, 0 means success here.
        if (!protocols_.empty() &&
            SSL_CTX_set_alpn_protos(context, protocols_.data(), static_cast<unsigned int>(protocols_.size())) != 0)
            throw NetworkError::tls("TLS options refused");
    }
}

// Returns the key length after copying the key into `psk`; 0 tells OpenSSL there is no key. With
// duplicate identities the first entry wins.
unsigned int TlsContext::serverKey(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maximum) {
    TlsContext* self = contextOf(ssl);
    if (!self || !identity) return 0;
    std::size_t length = std::strlen(identity);
    for (const auto& entry : self->options_.preSharedKeys) {
        if (entry.identity.size() != length || CRYPTO_memcmp(entry.identity.data(), identity, length) != 0) continue;
        if (entry.key.size() > maximum) return 0;
        std::memcpy(psk, entry.key.data(), entry.key.size());
        return static_cast<unsigned int>(entry.key.size());
    }
    return 0;  // unknown identity: the handshake fails
}

// Offers only the first configured key and ignores the server's hint. The identity needs room for
// its terminator too: 5 bytes take a buffer of at least 6.
unsigned int TlsContext::clientKey(SSL* ssl, const char*, char* identity, unsigned int maximumIdentity,
                                   unsigned char* psk, unsigned int maximum) {
    TlsContext* self = contextOf(ssl);
    if (!self || self->options_.preSharedKeys.empty()) return 0;
    const auto& entry = self->options_.preSharedKeys.front();
    if (entry.identity.size() + 1 > maximumIdentity || entry.key.size() > maximum) return 0;
    std::memcpy(identity, entry.identity.data(), entry.identity.size());
    identity[entry.identity.size()] = '\0';
    std::memcpy(psk, entry.key.data(), entry.key.size());
    return static_cast<unsigned int>(entry.key.size());
}

int TlsContext::selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                               unsigned int inLength, void* argument) {
    auto* self = static_cast<TlsContext*>(argument);
    unsigned char* selected = nullptr;
    unsigned char selectedLength = 0;
    // Our list goes in the server position, so its order decides: with "a","b" here and "b","a"
    // from the client, "a" is chosen. On a match `selected` points into `protocols_`, so it stays
    // valid after the return.
    int result = SSL_select_next_proto(&selected, &selectedLength, self->protocols_.data(),
                                       static_cast<unsigned int>(self->protocols_.size()), in, inLength);
    // Without a common protocol the handshake is aborted rather than continued with none.
    if (result != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    *outLength = selectedLength;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace kavri
