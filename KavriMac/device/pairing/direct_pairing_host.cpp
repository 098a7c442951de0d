/*
 * Runs the host's side of a pairing as a state machine: hello, reveal, code, done, terminal. The
 * client first commits to its key and nonce, gets the host's, then reveals its own; both sides can
 * then derive one six-digit code, which the user types in before the two MACs are exchanged.
 * Frames enter through receive, the typed code through userEntered, and both return a list of
 * outputs for the driver to carry out. The window class separately decides whether a new
 * connection may start an attempt.
 */
#include "KavriMac/device/pairing/direct_pairing_host.hpp"

#include "KavriMac/device/pairing/pair_fields.hpp"
#include "KavriMac/device/pairing/pair_labels.hpp"
#include "core/base64.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

DirectPairingHost::DirectPairingHost(const Uuid& id, std::string name, std::string os, ByteView privateKey,
                                     ByteView nonce, CalendarDate pairedAt)
    : id_(id), name_(std::move(name)), os_(std::move(os)), pairedAt_(pairedAt) {
    // The sizes are checked here because PairKeys leaves them to its caller; keys_ is therefore
    // filled in the body, after this test.
    if (!isPairNameLength(name_) || (os_ != "mac" && os_ != "windows" && os_ != "linux") ||
        privateKey.size() != PairSecrets::keyBytes || nonce.size() != PairSecrets::nonceBytes)
        throw KavriError::invalid("Invalid host pairing input");
    keys_ = PairKeys(privateKey, nonce);
}

std::vector<std::uint8_t> DirectPairingHost::busyReply() { return PairWire::abort(DirectPairingFailure::busy); }

DirectPairingOutputs DirectPairingHost::receive(ByteView frame) {
    if (state_ == State::terminal) throw KavriError::invalid("Pairing is not receiving");
    return endingOnError(state_, secrets_, [&] { return receiveMessage(PairWire::decode(frame)); });
}

DirectPairingOutputs DirectPairingHost::receiveMessage(const PairMessage& message) {
    // Handled ahead of the state switch, so the client can abort even while the code is awaited.
    // No abort frame goes back, only the failed output.
    if (message.t == "abort") return end({DirectPairingOutput::failed(abortReason(message))});
    switch (state_) {
    case State::hello: {
        if (message.t != "hello" || !message.v) throw KavriError::invalid("Unexpected pairing message");
        if (*message.v != 1) return abort(DirectPairingFailure::version);
        auto client = PairWire::identity(message, false);
        // A client with the host's own id would be the device pairing with itself.
        if (client.id == id_) throw KavriError::invalid("Invalid pairing identity");
        auto commitment = pairField(message.commit, 32);
        PairMessage reply{.t = "hello", .v = 1, .id = uuidLowerText(id_), .name = name_, .os = os_,
                          .pub = Base64::encode(keys_.publicKey), .nonce = Base64::encode(keys_.nonce)};
        auto frame = PairWire::encode(reply);
        // Kept before the host's key and nonce go out, so the client cannot choose its key after
        // seeing them.
        commitment_ = std::move(commitment);
        client_ = std::move(client);
        state_ = State::reveal;
        return {DirectPairingOutput::send(std::move(frame))};
    }
    case State::reveal: {
        if (message.t != "reveal" || !client_) throw KavriError::invalid("Unexpected pairing message");
        auto pub = pairField(message.pub, PairSecrets::keyBytes);
        auto nonce = pairField(message.nonce, PairSecrets::nonceBytes);
        if (!PairSecrets::constantTimeEqual(PairSecrets::commitment(pub, nonce), *commitment_))
            return abort(DirectPairingFailure::mismatch);
        try {
            // The client's key is passed twice: for the key agreement and for the transcript,
            // where client values precede host values.
            secrets_ = PairSecrets::derive(keys_.privateKey, pub, client_->id, id_, pub, keys_.publicKey, nonce, keys_.nonce);
        } catch (const KavriError&) {
            // A refused key agreement is answered with a mismatch abort instead of ending in an
            // exception.
            return abort(DirectPairingFailure::mismatch);
        }
        state_ = State::code;
        return {DirectPairingOutput::askCode()};
    }
    case State::code:
        throw KavriError::invalid("Unexpected pairing state");
    case State::done: {
        if (message.t != "done" || !client_ || !secrets_) throw KavriError::invalid("Unexpected pairing message");
        auto mac = pairField(message.mac, 32);
        // The client's MAC uses its own label, so echoing back the host's MAC does not pass.
        if (!secrets_->verify(mac, PairLabels::client)) return abort(DirectPairingFailure::mismatch);
        // Built before end, which drops the secrets the key comes from.
        DirectPeer peer{client_->id, client_->name, client_->value, secrets_->key, pairedAt_, {}};
        return end({DirectPairingOutput::paired(std::move(peer))});
    }
    case State::terminal:
        break;
    }
    throw KavriError::invalid("Pairing is not receiving");
}

DirectPairingOutputs DirectPairingHost::userEntered(std::string_view code) {
    if (state_ != State::code || !secrets_) throw KavriError::invalid("Pairing is not awaiting a code");
    const auto& expected = secrets_->code;
    // Compared as typed: only exactly six bytes equal to the code's digits match.
    ByteView typed(reinterpret_cast<const std::uint8_t*>(code.data()), code.size());
    ByteView wanted(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size());
    // Leading zeros count: for the code 004217, typing 4217 has the wrong length and uses up a
    // try.
    if (code.size() == 6 && PairSecrets::constantTimeEqual(typed, wanted)) {
        PairMessage done{.t = "done", .mac = Base64::encode(secrets_->mac(PairLabels::host))};
        auto frame = PairWire::encode(done);
        state_ = State::done;
        return {DirectPairingOutput::send(std::move(frame))};
    }
    // With a maximum of 3, the first two wrong codes ask again for the same code and the third
    // aborts.
    if (++wrongCodes_ >= maximumWrongCodes) return abort(DirectPairingFailure::mismatch);
    return {DirectPairingOutput::askCode()};
}

DirectPairingOutputs DirectPairingHost::abort(DirectPairingFailure failure) {
    // An empty list here keeps an ended attempt from reporting a second failure.
    if (state_ == State::terminal) return {};
    return end({DirectPairingOutput::send(PairWire::abort(failure)), DirectPairingOutput::failed(failure)});
}

DirectPairingOutputs DirectPairingHost::end(DirectPairingOutputs outputs) {
    state_ = State::terminal;
    secrets_.reset();
    return outputs;
}

DirectPairingWindow::Admission DirectPairingWindow::admit(double now) {
    // The deadline itself is already closed: opened at 10, the window refuses at 130. The flag is
    // never cleared, so the window cannot reopen.
    if (now >= deadline_) closed_ = true;
    if (closed_) return Admission::closed;
    if (active_) return Admission::busy;
    active_ = true;
    return Admission::accepted;
}

bool DirectPairingWindow::isOpen(double now) {
    if (now >= deadline_) closed_ = true;
    return !closed_;
}

void DirectPairingWindow::finish(bool success, double now) {
    // A repeated finish is ignored, so one attempt cannot count as two failures.
    if (!active_) return;
    active_ = false;
    if (!success) ++aborted_;
    if (success || aborted_ >= maximumFailures || now >= deadline_) closed_ = true;
}

}  // namespace kavri
