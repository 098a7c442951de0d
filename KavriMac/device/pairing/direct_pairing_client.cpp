/*
 * Runs the device's side of the pairing exchange as a state machine that takes frames and returns
 * outputs for its caller to carry out. start() sends a hello with a commitment, the host's hello
 * brings the shared secrets, the reveal and the code to show, and the host's done brings the
 * device's own done and the paired peer. Success, an abort from either side and a version or key
 * mismatch all pass through end(), after which receive() throws.
 */
#include "KavriMac/device/pairing/direct_pairing_client.hpp"

#include "KavriMac/device/pairing/pair_fields.hpp"
#include "KavriMac/device/pairing/pair_labels.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

DirectPairingClient::DirectPairingClient(const Uuid& id, std::string name, std::string kind, ByteView privateKey,
                                         ByteView nonce, CalendarDate pairedAt)
    : id_(id), name_(std::move(name)), kind_(std::move(kind)), pairedAt_(pairedAt) {
    if (!isPairNameLength(name_) || (kind_ != "iPad" && kind_ != "iPhone" && kind_ != "desktop") ||
        privateKey.size() != PairSecrets::keyBytes || nonce.size() != PairSecrets::nonceBytes)
        throw KavriError::invalid("Invalid client pairing input");
    keys_ = PairKeys(privateKey, nonce);
}

DirectPairingOutputs DirectPairingClient::start() {
    if (state_ != State::initial) throw KavriError::invalid("Pairing already started");
    PairMessage hello{.t = "hello", .v = 1, .id = uuidLowerText(id_), .name = name_, .kind = kind_,
                      .commit = Base64::encode(PairSecrets::commitment(keys_.publicKey, keys_.nonce))};
    state_ = State::hello;
    return {DirectPairingOutput::send(PairWire::encode(hello))};
}

DirectPairingOutputs DirectPairingClient::receive(ByteView frame) {
    if (state_ == State::initial || state_ == State::terminal) throw KavriError::invalid("Pairing is not receiving");
    return endingOnError(state_, secrets_, [&] { return receiveMessage(PairWire::decode(frame)); });
}

DirectPairingOutputs DirectPairingClient::receiveMessage(const PairMessage& message) {
    if (message.t == "abort") return end({DirectPairingOutput::failed(abortReason(message))});
    if (state_ == State::hello) {
        if (message.t != "hello" || !message.v) throw KavriError::invalid("Unexpected pairing message");
        // Another version is answered with an abort frame and a reported failure, while a hello
        // with no version at all throws.
        if (*message.v != 1) return abort(DirectPairingFailure::version);
        auto host = PairWire::identity(message, true);
        if (host.id == id_) throw KavriError::invalid("Invalid pairing identity");
        auto pub = pairField(message.pub, PairSecrets::keyBytes);
        auto nonce = pairField(message.nonce, PairSecrets::nonceBytes);
        PairSecrets secrets;
        try {
            secrets = PairSecrets::derive(keys_.privateKey, pub, id_, host.id, keys_.publicKey, pub, keys_.nonce, nonce);
        } catch (const KavriError&) {
            return abort(DirectPairingFailure::mismatch);
        }
        PairMessage reveal{.t = "reveal", .pub = Base64::encode(keys_.publicKey), .nonce = Base64::encode(keys_.nonce)};
        auto frame = PairWire::encode(reveal);
        // Copied now because secrets is moved into the member below, before the code is put in the
        // outputs.
        auto code = secrets.code;
        host_ = std::move(host);
        secrets_ = std::move(secrets);
        state_ = State::done;
        return {DirectPairingOutput::send(std::move(frame)), DirectPairingOutput::showCode(std::move(code))};
    }
    // done
    if (message.t != "done" || !secrets_ || !host_) throw KavriError::invalid("Unexpected pairing message");
    auto mac = pairField(message.mac, 32);
    // The host must prove it holds the same secrets before the device sends its own MAC or reports
    // a peer.
    if (!secrets_->verify(mac, PairLabels::host)) return abort(DirectPairingFailure::mismatch);
    PairMessage answer{.t = "done", .mac = Base64::encode(secrets_->mac(PairLabels::client))};
    auto frame = PairWire::encode(answer);
    // The peer takes its key from secrets_, so it has to be built before end() clears them.
    DirectPeer peer{host_->id, host_->name, host_->value, secrets_->key, pairedAt_, {}};
    return end({DirectPairingOutput::send(std::move(frame)), DirectPairingOutput::paired(std::move(peer))});
}

DirectPairingOutputs DirectPairingClient::abort(DirectPairingFailure failure) {
    // A late abort, such as a timeout after success, yields no outputs and so cannot report a
    // finished pairing as failed.
    if (state_ == State::terminal) return {};
    return end({DirectPairingOutput::send(PairWire::abort(failure)), DirectPairingOutput::failed(failure)});
}

DirectPairingOutputs DirectPairingClient::end(DirectPairingOutputs outputs) {
    state_ = State::terminal;
    secrets_.reset();
    return outputs;
}

}  // namespace kavri
