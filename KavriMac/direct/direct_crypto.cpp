/*
 * Wraps OpenSSL's EVP interfaces for hashing, HMAC, HKDF and X25519, so that callers deal only in
 * byte vectors, key handles and their own failure text. A failing digest, MAC, derivation or
 * agreement ends in the local fail, while the two key helpers and the comparison report through
 * their return value. The library's algorithm objects are created for each call, and nothing is
 * carried from one call to the next.
 */
#include "KavriMac/direct/direct_crypto.hpp"

#include "core/kavri_error.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/proverr.h>

#include <algorithm>
#include <string>

namespace kavri {
namespace {

using namespace openssl;

// OpenSSL's error queue belongs to the thread and outlives the call, so an entry left behind could
// be taken for the cause of a later, unrelated failure.
[[noreturn]] void fail(std::string_view text) {
    ERR_clear_error();
    throw KavriError::invalid(std::string(text));
}

// The OSSL_PARAM constructors take non-const pointers even for input. The derivation only reads
// these buffers, so the cast never leads to a write.
unsigned char* mutableBytes(DirectCrypto::ByteView bytes) { return const_cast<unsigned char*>(bytes.data()); }

// Serves both halves of HKDF: the mode decides whether saltOrInfo is handed over as the salt
// (extract) or as the info (expand).
DirectCrypto::Bytes hkdf(int mode, DirectCrypto::ByteView key, DirectCrypto::ByteView saltOrInfo, std::size_t length,
                         std::string_view failure) {
    KdfHandle kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch gives a null context too, so the one check below covers both steps.
    KdfContextHandle context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) fail(failure);
    // A writable array, because the constructor takes a char pointer; the size 0 passed with it
    // makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    const char* other = mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO;
    // These entries point at mode, digest and the caller's buffers without copying them, so all of
    // those must stay alive until the derivation has run.
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableBytes(key), key.size()),
        OSSL_PARAM_construct_octet_string(other, mutableBytes(saltOrInfo), saltOrInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    DirectCrypto::Bytes out(length);
    // Expanding with SHA-256 yields at most 255 * 32 = 8160 bytes; a longer request fails here.
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), parameters) != 1) fail(failure);
    return out;
}

}  // namespace

DirectCrypto::Bytes DirectCrypto::sha256(ByteView data, std::string_view failure) {
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        fail(failure);
    return digest;
}

DirectCrypto::Bytes DirectCrypto::hmacSha256(ByteView key, ByteView message, std::string_view failure) {
    MacHandle mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    MacContextHandle context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!context) fail(failure);
    char digest[] = "SHA256";
    OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    Bytes out(32);
    std::size_t length = 0;
    // The steps must run in this order, and the first failure stops the chain. The final step gets
    // the buffer's size as its limit and reports what it wrote, which must be the full 32 bytes.
    if (EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1 ||
        EVP_MAC_update(context.get(), message.data(), message.size()) != 1 ||
        EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        fail(failure);
    return out;
}

DirectCrypto::Bytes DirectCrypto::hkdfExtract(ByteView salt, ByteView input, std::string_view failure) {
    // The input takes the key's place and the salt goes third, the reverse of this method's own
    // parameter order.
    return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, input, salt, 32, failure);
}

DirectCrypto::Bytes DirectCrypto::hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length,
                                             std::string_view failure) {
    return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudoRandomKey, info, length, failure);
}

bool DirectCrypto::equal(ByteView a, ByteView b) {
    // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both sides. Two
    // empty views are equal without their possibly null pointers being passed on.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

PkeyHandle DirectCrypto::x25519PrivateKey(ByteView raw) {
    if (raw.size() != 32) return nullptr;
    PkeyHandle key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!key) ERR_clear_error();
    return key;
}

std::optional<DirectCrypto::Bytes> DirectCrypto::x25519PublicKey(EVP_PKEY* key) {
    Bytes out(32);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t length = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != out.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

// OpenSSL refuses an all-zero result inside its own derive step; that refusal is told apart from
// other failures so the caller hears which one it was.
DirectCrypto::Bytes DirectCrypto::x25519(EVP_PKEY* own, ByteView peerPublic, const AgreementFailures& failures) {
    if (!own || peerPublic.size() != 32) fail(failures.agreement);
    PkeyHandle peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    PkeyContextHandle context(EVP_PKEY_CTX_new(own, nullptr));
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        fail(failures.agreement);
    Bytes secret(32);
    std::size_t length = secret.size();
    // Empties the queue so that the error read after a failed derivation comes from the derivation
    // and not from an earlier call.
    ERR_clear_error();
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
        unsigned long error = ERR_peek_last_error();
        // Reason codes are numbered separately in each library part, so the library has to match
        // as well. The error is read before fail, which would clear it.
        if (ERR_GET_LIB(error) == ERR_LIB_PROV && ERR_GET_REASON(error) == PROV_R_FAILED_DURING_DERIVATION)
            fail(failures.zeroSecret);
        fail(failures.agreement);
    }
    if (length != secret.size()) fail(failures.agreement);
    // Catches 32 zero bytes from a derivation that reported success, so the outcome does not
    // depend on the library refusing them.
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t byte) { return byte == 0; }))
        fail(failures.zeroSecret);
    return secret;
}

}  // namespace kavri
