#include "KavriMac/direct/direct_crypto.hpp"

#include "KavriMac/direct/openssl_handles.hpp"
#include "core/kavri_error.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace kavri {
namespace {

using namespace openssl;


[[noreturn]] void cryptoFailed() { throw KavriError::invalid("Direct cryptography failed"); }

unsigned char* mutableBytes(DirectCrypto::ByteView bytes) { return const_cast<unsigned char*>(bytes.data()); }

DirectCrypto::Bytes hkdf(int mode, DirectCrypto::ByteView key, DirectCrypto::ByteView saltOrInfo, std::size_t length) {
    KdfHandle kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfContextHandle context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) cryptoFailed();
    char digest[] = "SHA256";
    const char* other = mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO;
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableBytes(key), key.size()),
        OSSL_PARAM_construct_octet_string(other, mutableBytes(saltOrInfo), saltOrInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    DirectCrypto::Bytes out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), parameters) != 1) cryptoFailed();
    return out;
}

}  // namespace

DirectCrypto::Bytes DirectCrypto::sha256(ByteView data) {
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        cryptoFailed();
    return digest;
}

DirectCrypto::Bytes DirectCrypto::hmacSha256(ByteView key, ByteView message) {
    MacHandle mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    MacContextHandle context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!context) cryptoFailed();
    char digest[] = "SHA256";
    OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    Bytes out(32);
    std::size_t length = 0;
    if (EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1 ||
        EVP_MAC_update(context.get(), message.data(), message.size()) != 1 ||
        EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        cryptoFailed();
    return out;
}

DirectCrypto::Bytes DirectCrypto::hkdfExtract(ByteView salt, ByteView input) {
    return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, input, salt, 32);
}

DirectCrypto::Bytes DirectCrypto::hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length) {
    return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudoRandomKey, info, length);
}

bool DirectCrypto::equal(ByteView a, ByteView b) {
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace kavri
