#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

// OpenSSL's key, derivation and MAC handles, each with its deleter, declared once for the
// direct route and the pairing code.
namespace kavri::openssl {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using KdfHandle = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfContextHandle = std::unique_ptr<EVP_KDF_CTX, KdfContextFree>;
using MacHandle = std::unique_ptr<EVP_MAC, MacFree>;
using MacContextHandle = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

}  // namespace kavri::openssl
