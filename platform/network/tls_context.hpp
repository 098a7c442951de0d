#pragma once

#include "platform/network/network_parameters.hpp"

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <vector>

namespace kavri {

// The OpenSSL context behind listeners and connections: TLS versions, the one cipher suite,
// pre-shared keys by identity and the application protocols, fixed at creation.
class TlsContext {
public:
    enum class Role { server, client };

    // Throws NetworkError for a suite, version or key list this layer cannot use.
    static std::shared_ptr<TlsContext> make(const TlsOptions& options, Role role);

    TlsContext(const TlsOptions& options, Role role);
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    boost::asio::ssl::context& ssl() { return ssl_; }
    Role role() const { return role_; }

    // OpenSSL's name for an IANA suite number, or none when this layer does not offer it.
    static const char* cipherName(std::uint16_t suite);

private:
    static unsigned int serverKey(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maximum);
    static unsigned int clientKey(SSL* ssl, const char* hint, char* identity, unsigned int maximumIdentity,
                                  unsigned char* psk, unsigned int maximum);
    static int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                              unsigned int inLength, void* argument);

    TlsOptions options_;
    Role role_;
    std::vector<unsigned char> protocols_;  // ALPN wire form
    boost::asio::ssl::context ssl_;
};

}  // namespace kavri
