#include "KavriMac/device/pairing/pair_secrets.hpp"

#include "KavriMac/device/pairing/pair_labels.hpp"
#include "KavriMac/direct/openssl_handles.hpp"
#include "core/big_endian.hpp"
#include "core/kavri_error.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kavri {
namespace {

using namespace openssl;


[[noreturn]] void agreementFailed() { throw KavriError::invalid("Invalid pairing key agreement"); }
[[noreturn]] void cryptoFailed() { throw KavriError::invalid("Pairing cryptography failed"); }

PkeyHandle privateKeyOf(ByteView raw) {
    if (raw.size() != PairSecrets::keyBytes) return nullptr;
    return PkeyHandle(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
}

Bytes sha256(ByteView data) {
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        cryptoFailed();
    return digest;
}

Bytes sharedSecret(ByteView privateKey, ByteView peerPublic) {
    auto own = privateKeyOf(privateKey);
    if (!own || peerPublic.size() != PairSecrets::keyBytes) agreementFailed();
    PkeyHandle peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    PkeyContextHandle context(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        agreementFailed();
    Bytes secret(32);
    std::size_t length = secret.size();
    // OpenSSL refuses an all-zero result itself; the check below holds whatever it does.
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) agreementFailed();
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t byte) { return byte == 0; })) agreementFailed();
    return secret;
}

// One HKDF-SHA256 step: extract (`salt`, `input`) or expand (`input` as the key, `info`).
Bytes hkdf(int mode, ByteView input, ByteView salt, std::string_view info, std::size_t length) {
    KdfHandle kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfContextHandle context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) cryptoFailed();
    char digest[] = "SHA256";
    OSSL_PARAM parameters[5];
    std::size_t count = 0;
    parameters[count++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    parameters[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    parameters[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input.data()), input.size());
    if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY)
        parameters[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    else
        parameters[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    parameters[count] = OSSL_PARAM_construct_end();
    Bytes out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), parameters) != 1) cryptoFailed();
    return out;
}

Bytes hmacSha256(ByteView key, ByteView first, ByteView second) {
    MacHandle mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    MacContextHandle context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!context) cryptoFailed();
    char digest[] = "SHA256";
    OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    Bytes out(32);
    std::size_t length = 0;
    if (EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1 ||
        EVP_MAC_update(context.get(), first.data(), first.size()) != 1 ||
        EVP_MAC_update(context.get(), second.data(), second.size()) != 1 ||
        EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        cryptoFailed();
    return out;
}

ByteView bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

}  // namespace

PairSecrets PairSecrets::derive(ByteView privateKey, ByteView peerPublic, const Uuid& clientID, const Uuid& hostID,
                                ByteView clientPublic, ByteView hostPublic, ByteView clientNonce, ByteView hostNonce) {
    if (clientPublic.size() != keyBytes || hostPublic.size() != keyBytes || clientNonce.size() != nonceBytes ||
        hostNonce.size() != nonceBytes)
        agreementFailed();
    Bytes shared = sharedSecret(privateKey, peerPublic);

    Bytes transcript;
    transcript.reserve(140);
    BigEndianWriter writer(transcript);
    writer.bytes(bytesOf(PairLabels::transcript));
    writer.bytes(ByteView(clientID.data, clientID.size()));
    writer.bytes(ByteView(hostID.data, hostID.size()));
    writer.bytes(clientPublic);
    writer.bytes(hostPublic);
    writer.bytes(clientNonce);
    writer.bytes(hostNonce);

    PairSecrets secrets;
    secrets.transcript = sha256(transcript);
    Bytes prk = hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, shared, secrets.transcript, {}, 32);
    OPENSSL_cleanse(shared.data(), shared.size());

    Bytes codeBytes = hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, PairLabels::code, 4);
    secrets.code = sixDigits(*BigEndianReader(codeBytes).u32());
    secrets.key = hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, PairLabels::key, 32);
    secrets.confirm = hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, PairLabels::confirm, 32);
    OPENSSL_cleanse(prk.data(), prk.size());
    return secrets;
}

Bytes PairSecrets::mac(std::string_view role) const { return hmacSha256(confirm, bytesOf(role), transcript); }

bool PairSecrets::verify(ByteView candidate, std::string_view role) const {
    Bytes expected = mac(role);
    return candidate.size() == expected.size() && CRYPTO_memcmp(candidate.data(), expected.data(), expected.size()) == 0;
}

Bytes PairSecrets::publicKey(ByteView privateKey) {
    auto key = privateKeyOf(privateKey);
    Bytes out(keyBytes);
    std::size_t length = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != keyBytes)
        throw KavriError::invalid("Invalid pairing private key");
    return out;
}

Bytes PairSecrets::commitment(ByteView publicKey, ByteView nonce) {
    Bytes input(publicKey.begin(), publicKey.end());
    input.insert(input.end(), nonce.begin(), nonce.end());
    return sha256(input);
}

std::string PairSecrets::sixDigits(std::uint32_t number) {
    char digits[7];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number % 1000000u));
    return digits;
}

bool PairSecrets::constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kavri
