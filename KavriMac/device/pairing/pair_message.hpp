/*
 * Defines what the pairing machines exchange: the message that travels between devices, the
 * failure reasons, and the outputs a machine hands to its driver. A machine reads a PairMessage
 * and returns DirectPairingOutputs; the driver walks that list in order and reads the payload that
 * belongs to each kind.
 */
#pragma once

#include "KavriMac/direct/direct_peer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavri {

// One message of the pairing exchange. Absent fields are left out of the JSON.
struct PairMessage {
    std::string t{};
    // The host requires this in hello: a missing value is an error, while a value other than 1 is
    // answered with a version abort.
    std::optional<std::int64_t> v{};
    std::optional<std::string> id{};
    std::optional<std::string> name{};
    std::optional<std::string> kind{};
    std::optional<std::string> os{};
    std::optional<std::string> commit{};
    std::optional<std::string> pub{};
    std::optional<std::string> nonce{};
    std::optional<std::string> mac{};
    // Holds one of the failure texts in an abort; the host rejects an abort without a known one.
    std::optional<std::string> reason{};

    bool operator==(const PairMessage&) const = default;
};

// The values index the text table in the source file, so a new reason must be added at the same
// place in both.
enum class DirectPairingFailure { denied, timeout, mismatch, busy, version };

std::string_view toString(DirectPairingFailure failure);
std::optional<DirectPairingFailure> directPairingFailureFromString(std::string_view text);

// What a pairing state machine asks its driver to do, in list order.
class DirectPairingOutput {
public:
    enum class Kind { send, showCode, paired, failed, askCode };

    // These factories are the way to build an output with a payload, as the constructor is
    // private; each pairs a kind with the one type its accessor reads.
    static DirectPairingOutput send(std::vector<std::uint8_t> bytes) { return {Kind::send, std::move(bytes)}; }
    static DirectPairingOutput showCode(std::string code) { return {Kind::showCode, std::move(code)}; }
    static DirectPairingOutput paired(DirectPeer peer) { return {Kind::paired, std::move(peer)}; }
    static DirectPairingOutput failed(DirectPairingFailure failure) { return {Kind::failed, failure}; }
    static DirectPairingOutput askCode() { return {Kind::askCode, std::monostate{}}; }

    Kind kind() const { return kind_; }
    // The payload of the matching kind; calling the wrong one throws std::bad_variant_access.
    const std::vector<std::uint8_t>& bytes() const { return std::get<std::vector<std::uint8_t>>(payload_); }
    const std::string& code() const { return std::get<std::string>(payload_); }
    const DirectPeer& peer() const { return std::get<DirectPeer>(payload_); }
    DirectPairingFailure failure() const { return std::get<DirectPairingFailure>(payload_); }

    bool operator==(const DirectPairingOutput&) const = default;

private:
    using Payload = std::variant<std::monostate, std::vector<std::uint8_t>, std::string, DirectPeer, DirectPairingFailure>;
    DirectPairingOutput(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

using DirectPairingOutputs = std::vector<DirectPairingOutput>;

// True if at least one output has this kind; false for an empty list.
bool contains(const DirectPairingOutputs& outputs, DirectPairingOutput::Kind kind);

}  // namespace kavri
