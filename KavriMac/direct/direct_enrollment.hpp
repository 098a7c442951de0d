#pragma once

#include "core/uuid_text.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri {

struct DirectEnrollmentKey;

// One side of the enrollment exchange: a one-time X25519 key pair and nonce, bound with both
// identifiers into a transcript from which HKDF-SHA256 derives the device key and the
// confirmation key. Failures throw KavriError with a fixed text; nothing is kept after one.
class DirectEnrollment {
public:
    enum class Role { client, host };

    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t nonceBytes = 16;
    static constexpr std::size_t publicMessageBytes = keyBytes + nonceBytes;
    static constexpr std::size_t transcriptBytes = 142;
    static constexpr std::size_t maximumNameBytes = 200;
    static constexpr std::size_t maximumTextBytes = 4096;

    struct Request {
        std::vector<std::uint8_t> publicMessage;
        std::string name;
        std::string kind;
    };
    struct Reply {
        std::vector<std::uint8_t> publicMessage;
        std::string name;
        std::string os;
        std::vector<std::uint8_t> mac;
    };
    struct Randomness {
        std::vector<std::uint8_t> privateKey;
        std::vector<std::uint8_t> nonce;
    };

    // Throws "Invalid enrollment input" for equal ids, a private key that is not 32 bytes or a
    // nonce that is not 16.
    DirectEnrollment(Role role, const Uuid& clientID, const Uuid& hostID, std::span<const std::uint8_t> privateKey,
                     std::span<const std::uint8_t> nonce);
    ~DirectEnrollment();
    DirectEnrollment(DirectEnrollment&&) noexcept;
    DirectEnrollment& operator=(DirectEnrollment&&) noexcept;

    // Own public key followed by own nonce.
    const std::vector<std::uint8_t>& publicMessage() const { return publicMessage_; }

    // Device side.
    std::string request(std::string_view name, std::string_view kind) const;
    std::vector<std::uint8_t> key(const Reply& reply) const;
    static Reply parseReply(std::string_view text);

    // Host side: the reply text and the device key.
    std::pair<std::string, std::vector<std::uint8_t>> reply(const Request& request, std::string_view name,
                                                            std::string_view os) const;
    static Request parseRequest(std::string_view text);

    // The transcript's fixed layout, exposed for the tests that pin it.
    static std::vector<std::uint8_t> transcript(const Uuid& clientID, const Uuid& hostID,
                                                std::span<const std::uint8_t> clientPublic,
                                                std::span<const std::uint8_t> hostPublic,
                                                std::span<const std::uint8_t> clientNonce,
                                                std::span<const std::uint8_t> hostNonce);

private:
    struct Secrets {
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> transcript;
        std::vector<std::uint8_t> confirmation;
    };

    Secrets deriveSecrets(std::span<const std::uint8_t> peerMessage) const;
    static std::map<std::string, std::string> tokens(std::string_view text, std::initializer_list<std::string_view> required);
    static std::string encodeName(std::string_view name);

    Role role_;
    Uuid clientID_;
    Uuid hostID_;
    std::unique_ptr<DirectEnrollmentKey> privateKey_;
    std::vector<std::uint8_t> nonce_;
    std::vector<std::uint8_t> publicMessage_;
};

// 32 private-key bytes and a 16-byte nonce from the secure random source; throws "key
// generation failed".
DirectEnrollment::Randomness freshEnrollmentRandomness();

}  // namespace kavri
