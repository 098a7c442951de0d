/*
 * Runs both sides of a two-message key agreement: the client sends the text from request, the host
 * parses it and answers with reply, and the client parses that and calls key. Each side passes the
 * other's public message to deriveSecrets, which puts the values of both in one common order so
 * that both reach the same keys. The host's code over the transcript lets the client confirm the
 * match before it gets the device key. An object acts for one role, and the methods of the other
 * role throw.
 */
#include "KavriMac/direct/direct_enrollment.hpp"

#include "KavriMac/direct/direct_crypto.hpp"
#include "KavriMac/direct/direct_labels.hpp"
#include "KavriMac/direct/direct_txt.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"
#include "core/utf8_text.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace kavri {

namespace {

using namespace openssl;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

[[noreturn]] void fail(const char* text) { throw KavriError::invalid(text); }

ByteView bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// The kinds a requesting device may have; the match is exact, so "ipad" is refused.
bool knownKind(std::string_view kind) { return kind == "iPad" || kind == "iPhone" || kind == "desktop"; }

// Base64 of exactly `size` bytes in its canonical text; the strict decoder refuses any other.
Bytes fixedField(const std::string& text, std::size_t size) {
    auto bytes = Base64::decode(text);
    if (!bytes || bytes->size() != size) fail("Invalid enrollment field");
    return std::move(*bytes);
}

std::string decodeName(const std::string& text) {
    auto bytes = Base64::decode(text);
    // The limit counts decoded bytes, not characters or Base64 text: 200 bytes arrive as 268
    // Base64 characters, and 100 two-byte letters just fit.
    if (!bytes || bytes->empty() || bytes->size() > DirectEnrollment::maximumNameBytes || !Utf8Text::isWellFormed(*bytes))
        fail("Invalid enrollment name");
    return {bytes->begin(), bytes->end()};
}

// Authenticates the 4-byte role label followed by the 32-byte transcript hash, 36 bytes in all.
// The host sends the result and the client computes it again, so both must build the message here.
Bytes confirmationCode(const Bytes& confirmation, const Bytes& transcript) {
    Bytes message(DirectLabels::confirmationRole.begin(), DirectLabels::confirmationRole.end());
    message.insert(message.end(), transcript.begin(), transcript.end());
    return DirectCrypto::hmacSha256(confirmation, message, DirectCrypto::directFailure);
}

}  // namespace

// Defined here because the header only declares it, which keeps OpenSSL's types out of the header.
struct DirectEnrollmentKey {
    PkeyHandle key;
};

DirectEnrollment::Randomness freshEnrollmentRandomness() {
    auto privateKey = SecureTransport::randomKey();
    auto nonce = SecureTransport::randomKey();
    // Keeps the first 16 bytes of a second random key; the nonce shares nothing with the private
    // key.
    nonce.resize(DirectEnrollment::nonceBytes);
    return {std::move(privateKey), std::move(nonce)};
}

DirectEnrollment::DirectEnrollment(Role role, const Uuid& clientID, const Uuid& hostID, ByteView privateKey,
                                   ByteView nonce)
    : role_(role), clientID_(clientID), hostID_(hostID) {
    if (clientID == hostID || privateKey.size() != keyBytes || nonce.size() != nonceBytes)
        fail("Invalid enrollment input");
    // A refused private key comes back as a null handle, which x25519PublicKey answers with none,
    // so the check below covers both steps.
    PkeyHandle key = DirectCrypto::x25519PrivateKey(privateKey);
    auto publicKey = DirectCrypto::x25519PublicKey(key.get());
    if (!publicKey) fail("Invalid enrollment key");
    privateKey_ = std::make_unique<DirectEnrollmentKey>(DirectEnrollmentKey{std::move(key)});
    nonce_.assign(nonce.begin(), nonce.end());
    // Layout of the 48 bytes: public key at 0 to 31, nonce at 32 to 47. request, reply and
    // deriveSecrets cut it by these positions.
    publicMessage_ = std::move(*publicKey);
    publicMessage_.insert(publicMessage_.end(), nonce_.begin(), nonce_.end());
}

// These members are defined here because unique_ptr can delete DirectEnrollmentKey only where the
// type is complete. A moved-from object has no private key left and must not derive secrets.
DirectEnrollment::~DirectEnrollment() = default;
DirectEnrollment::DirectEnrollment(DirectEnrollment&&) noexcept = default;
DirectEnrollment& DirectEnrollment::operator=(DirectEnrollment&&) noexcept = default;

// Only the length is checked, so the caller must supply well-formed UTF-8; the receiver's
// decodeName refuses anything else.
std::string DirectEnrollment::encodeName(std::string_view name) {
    if (name.empty() || name.size() > maximumNameBytes) fail("Invalid enrollment name");
    return Base64::encode(bytesOf(name));
}

std::string DirectEnrollment::request(std::string_view name, std::string_view kind) const {
    if (role_ != Role::client || !knownKind(kind)) fail("Invalid enrollment request");
    std::string encodedName = encodeName(name);
    ByteView message(publicMessage_);
    // The name travels as Base64 because it may contain the ';' that separates fields. The kind is
    // one of three known words and can go in plain.
    return "pub=" + Base64::encode(message.first(keyBytes)) + ";nonce=" + Base64::encode(nonce_) + ";kind=" +
           std::string(kind) + ";name=" + encodedName;
}

std::pair<std::string, std::vector<std::uint8_t>> DirectEnrollment::reply(const Request& request, std::string_view name,
                                                                          std::string_view os) const {
    if (role_ != Role::host || !DirectTXT::knownSystem(os)) fail("Invalid enrollment reply");
    std::string encodedName = encodeName(name);
    // The name and system are checked before this point, so bad arguments throw before any key is
    // derived.
    Secrets secrets = deriveSecrets(request.publicMessage);
    Bytes code = confirmationCode(secrets.confirmation, secrets.transcript);
    ByteView message(publicMessage_);
    std::string text = "pub=" + Base64::encode(message.first(keyBytes)) + ";nonce=" + Base64::encode(nonce_) +
                       ";os=" + std::string(os) + ";name=" + encodedName + ";mac=" + Base64::encode(code);
    return {std::move(text), std::move(secrets.key)};
}

std::vector<std::uint8_t> DirectEnrollment::key(const Reply& reply) const {
    if (role_ != Role::client) fail("Invalid enrollment role");
    Secrets secrets = deriveSecrets(reply.publicMessage);
    // A peer that used another key, nonce or identifier has another transcript, so its code
    // differs here and the derived key is not handed out.
    if (!DirectCrypto::equal(reply.mac, confirmationCode(secrets.confirmation, secrets.transcript)))
        fail("Invalid enrollment confirmation");
    return std::move(secrets.key);
}

// Label 14, two identifiers of 16, two public keys of 32 and two nonces of 16 make 142 bytes. No
// lengths are written between the parts, so the layout is unambiguous only while each part has its
// fixed size; the sizes are not checked here.
std::vector<std::uint8_t> DirectEnrollment::transcript(const Uuid& clientID, const Uuid& hostID, ByteView clientPublic,
                                                       ByteView hostPublic, ByteView clientNonce, ByteView hostNonce) {
    Bytes bytes(DirectLabels::transcript.begin(), DirectLabels::transcript.end());
    bytes.reserve(transcriptBytes);
    bytes.insert(bytes.end(), clientID.begin(), clientID.end());
    bytes.insert(bytes.end(), hostID.begin(), hostID.end());
    for (ByteView part : {clientPublic, hostPublic, clientNonce, hostNonce}) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

DirectEnrollment::Secrets DirectEnrollment::deriveSecrets(ByteView peerMessage) const {
    // Taking the first 32 and last 16 bytes of a span is valid only if it is long enough, so this
    // check must precede the slices below.
    if (peerMessage.size() != publicMessageBytes) fail("Invalid enrollment message");
    ByteView own(publicMessage_);
    ByteView peerPublic = peerMessage.first(keyBytes);
    // Values are sorted by role, not by own and peer. The client puts its own key in clientPublic
    // and the host puts the peer's there, so both hash the same bytes.
    bool client = role_ == Role::client;
    ByteView clientPublic = client ? own.first(keyBytes) : peerPublic;
    ByteView hostPublic = client ? peerPublic : own.first(keyBytes);
    ByteView clientNonce = client ? own.last(nonceBytes) : peerMessage.last(nonceBytes);
    ByteView hostNonce = client ? peerMessage.last(nonceBytes) : own.last(nonceBytes);

    Bytes shared = DirectCrypto::x25519(privateKey_->key.get(), peerPublic,
                                        {"Invalid enrollment key agreement", "Invalid enrollment shared secret"});
    Secrets secrets;
    constexpr auto failure = DirectCrypto::directFailure;
    secrets.transcript =
        DirectCrypto::sha256(transcript(clientID_, hostID_, clientPublic, hostPublic, clientNonce, hostNonce), failure);
    // With the transcript hash as salt, both keys depend on the identifiers and nonces as well as
    // on the shared secret.
    Bytes pseudoRandomKey = DirectCrypto::hkdfExtract(secrets.transcript, shared, failure);
    // An ordinary fill of a buffer that is about to be destroyed may be optimized away;
    // OPENSSL_cleanse is not.
    OPENSSL_cleanse(shared.data(), shared.size());
    // Different labels turn the same pseudorandom key into two separate keys, so the confirmation
    // code is never computed with the device key itself.
    secrets.key = DirectCrypto::hkdfExpand(pseudoRandomKey, bytesOf(DirectLabels::deviceKey), keyBytes, failure);
    secrets.confirmation =
        DirectCrypto::hkdfExpand(pseudoRandomKey, bytesOf(DirectLabels::confirmationKey), keyBytes, failure);
    OPENSSL_cleanse(pseudoRandomKey.data(), pseudoRandomKey.size());
    return secrets;
}

// Cuts the text at each ';' and each piece at its first '=', so Base64 padding stays in the value:
// with only pub required, "pub=AA==;x=1" gives pub as "AA==" and drops x. Fields that are not
// required are ignored, but they still need an '='.
std::map<std::string, std::string> DirectEnrollment::tokens(std::string_view text,
                                                            std::initializer_list<std::string_view> required) {
    if (text.size() > maximumTextBytes) fail("Invalid enrollment fields");
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(';', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t equals = piece.find('=');
        // Empty text, a doubled ';' and a trailing ';' all produce an empty piece and are refused.
        // After a trailing ';' start equals the text's size, which substr still accepts.
        if (piece.empty() || equals == std::string_view::npos) fail("Invalid enrollment fields");
        std::string_view name = piece.substr(0, equals);
        if (std::find(required.begin(), required.end(), name) != required.end()) {
            // emplace does not overwrite, so a repeated required field is reported and neither
            // value is preferred.
            if (!fields.emplace(std::string(name), std::string(piece.substr(equals + 1))).second)
                fail("Duplicate enrollment field");
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (std::string_view name : required)
        if (!fields.contains(std::string(name))) fail("Missing enrollment field");
    return fields;
}

DirectEnrollment::Request DirectEnrollment::parseRequest(std::string_view text) {
    // tokens guarantees that every listed name is present, so the lookups with at cannot miss.
    auto fields = tokens(text, {"pub", "nonce", "kind", "name"});
    if (!knownKind(fields.at("kind"))) fail("Invalid enrollment request");
    Bytes message = fixedField(fields.at("pub"), keyBytes);
    Bytes nonce = fixedField(fields.at("nonce"), nonceBytes);
    // Rebuilds the sender's 48-byte public message, key first and then nonce, as deriveSecrets
    // expects it.
    message.insert(message.end(), nonce.begin(), nonce.end());
    return {std::move(message), decodeName(fields.at("name")), fields.at("kind")};
}

DirectEnrollment::Reply DirectEnrollment::parseReply(std::string_view text) {
    auto fields = tokens(text, {"pub", "nonce", "os", "name", "mac"});
    if (!DirectTXT::knownSystem(fields.at("os"))) fail("Invalid enrollment reply");
    Bytes message = fixedField(fields.at("pub"), keyBytes);
    Bytes nonce = fixedField(fields.at("nonce"), nonceBytes);
    message.insert(message.end(), nonce.begin(), nonce.end());
    std::string name = decodeName(fields.at("name"));
    // An HMAC-SHA256 code has the same 32 bytes as a key, hence the shared constant.
    Bytes mac = fixedField(fields.at("mac"), keyBytes);
    return {std::move(message), std::move(name), fields.at("os"), std::move(mac)};
}

}  // namespace kavri
