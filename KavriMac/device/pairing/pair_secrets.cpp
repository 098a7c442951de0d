/*
 * Derives what both sides of a pairing share: the six-digit code, the peer key and the
 * confirmation key behind the MACs. derive combines an X25519 agreement with a hash over the ids,
 * public keys and nonces, so both sides get equal results only if they saw the same values. mac
 * and verify then prove that agreement, while commitment binds a key and nonce before they are
 * revealed.
 */
#include "KavriMac/device/pairing/pair_secrets.hpp"

#include "KavriMac/device/pairing/pair_labels.hpp"
#include "KavriMac/direct/direct_crypto.hpp"
#include "core/big_endian.hpp"
#include "core/kavri_error.hpp"

#include <openssl/crypto.h>

#include <cstdio>

namespace kavri {
namespace {

[[noreturn]] void agreementFailed() { throw KavriError::invalid("Invalid pairing key agreement"); }
constexpr std::string_view cryptoFailure = "Pairing cryptography failed";
// The library refuses an all-zero shared secret itself; both refusals read the same here.
constexpr DirectCrypto::AgreementFailures agreementFailures{"Invalid pairing key agreement",
                                                            "Invalid pairing key agreement"};

// The view borrows the text, which must outlive it.
ByteView bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

Bytes expand(ByteView pseudoRandomKey, std::string_view info, std::size_t length) {
    return DirectCrypto::hkdfExpand(pseudoRandomKey, bytesOf(info), length, cryptoFailure);
}

}  // namespace

PairSecrets PairSecrets::derive(ByteView privateKey, ByteView peerPublic, const Uuid& clientID, const Uuid& hostID,
                                ByteView clientPublic, ByteView hostPublic, ByteView clientNonce, ByteView hostNonce) {
    // Fixed sizes keep the joined transcript unambiguous, as it holds no length marks.
    if (clientPublic.size() != keyBytes || hostPublic.size() != keyBytes || clientNonce.size() != nonceBytes ||
        hostNonce.size() != nonceBytes)
        agreementFailed();
    auto own = DirectCrypto::x25519PrivateKey(privateKey);
    Bytes shared = DirectCrypto::x25519(own.get(), peerPublic, agreementFailures);

    Bytes transcript;
    transcript.reserve(140);
    BigEndianWriter writer(transcript);
    // Both roles must write these in the same order, client before host, or their codes and keys
    // differ.
    writer.bytes(bytesOf(PairLabels::transcript));
    writer.bytes(ByteView(clientID.data, clientID.size()));
    writer.bytes(ByteView(hostID.data, hostID.size()));
    writer.bytes(clientPublic);
    writer.bytes(hostPublic);
    writer.bytes(clientNonce);
    writer.bytes(hostNonce);

    PairSecrets secrets;
    secrets.transcript = DirectCrypto::sha256(transcript, cryptoFailure);
    // The transcript hash goes in beside the shared secret, so a changed id, key or nonce changes
    // the three results below.
    Bytes prk = DirectCrypto::hkdfExtract(secrets.transcript, shared, cryptoFailure);
    // Wiped as soon as the derived key replaces it.
    OPENSSL_cleanse(shared.data(), shared.size());

    Bytes codeBytes = expand(prk, PairLabels::code, 4);
    // The four bytes requested above are just what a 32-bit read needs, so the result is present.
    secrets.code = sixDigits(*BigEndianReader(codeBytes).u32());
    secrets.key = expand(prk, PairLabels::key, 32);
    secrets.confirm = expand(prk, PairLabels::confirm, 32);
    OPENSSL_cleanse(prk.data(), prk.size());
    return secrets;
}

Bytes PairSecrets::mac(std::string_view role) const {
    // The role comes first, which gives host and client different MACs over the same transcript.
    Bytes message(role.begin(), role.end());
    message.insert(message.end(), transcript.begin(), transcript.end());
    return DirectCrypto::hmacSha256(confirm, message, cryptoFailure);
}

bool PairSecrets::verify(ByteView candidate, std::string_view role) const {
    return DirectCrypto::equal(candidate, mac(role));
}

Bytes PairSecrets::publicKey(ByteView privateKey) {
    auto key = DirectCrypto::x25519PrivateKey(privateKey);
    auto out = DirectCrypto::x25519PublicKey(key.get());
    if (!out) throw KavriError::invalid("Invalid pairing private key");
    return std::move(*out);
}

Bytes PairSecrets::commitment(ByteView publicKey, ByteView nonce) {
    // Key first, then nonce; the committing side must join them in the same order.
    Bytes input(publicKey.begin(), publicKey.end());
    input.insert(input.end(), nonce.begin(), nonce.end());
    return DirectCrypto::sha256(input, cryptoFailure);
}

std::string PairSecrets::sixDigits(std::uint32_t number) {
    char digits[7];
    // Keeps the last six decimal digits and pads with zeros: 4294967295 gives 967295 and 42 gives
    // 000042. The seventh char holds the terminator.
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number % 1000000u));
    return digits;
}

bool PairSecrets::constantTimeEqual(ByteView a, ByteView b) {
    return DirectCrypto::equal(a, b);
}

}  // namespace kavri
