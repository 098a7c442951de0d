/*
 * Runs a read loop over one connection: two length bytes, then that many body bytes, then the next
 * header, with one receive outstanding at a time. The loop begins when the connection is ready and
 * ends once the channel closes, whether through the driver, a transport error, a bad length or a
 * lost connection. Asynchronous callbacks lock a weak pointer and test the closed flag before
 * acting, so late results do nothing.
 */
#include "KavriMac/device/pairing/pairing_channel.hpp"

#include "KavriMac/device/pairing/pair_wire.hpp"

namespace kavri {

// The constructor is private, so std::make_shared cannot reach it. Shared ownership must exist
// before start(), because the callbacks are built on weak_from_this().
std::shared_ptr<PairingChannel> PairingChannel::make(std::shared_ptr<NetworkConnection> connection,
                                                     std::shared_ptr<Queue> queue) {
    return std::shared_ptr<PairingChannel>(new PairingChannel(std::move(connection), std::move(queue)));
}

PairingChannel::PairingChannel(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<Queue> queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {}

PairingChannel::~PairingChannel() {
    // A channel dropped without close() still ends its connection and its timer.
    if (timeout_) timeout_->cancel();
    // close() cannot be called here: shared_from_this() throws once the last owner is gone. For
    // the same reason onClose does not run on this path.
    if (!closed_) {
        connection_->setStateHandler(nullptr);
        connection_->cancel();
    }
}

void PairingChannel::start() {
    // Armed before connecting, so connection setup counts against the ten seconds. Neither
    // readiness nor an arriving frame re-arms it; the driver calls arm() for each further step.
    arm(stepSeconds);
    connection_->setStateHandler([weak = weak_from_this()](const ConnectionState& state) {
        if (auto self = weak.lock()) self->stateChanged(state);
    });
    connection_->start(queue_);
}

void PairingChannel::stateChanged(const ConnectionState& state) {
    if (closed_) return;
    switch (state.kind) {
    case ConnectionState::Kind::ready: {
        // A copy is called because close() clears the member, which would destroy the function
        // while it is still running. onMessage and onTimeout are handled the same way.
        auto ready = onReady;
        if (ready) ready();
        if (!closed_) readHeader();
        break;
    }
    // Waiting for a usable network path counts as the end too; the channel does not wait for
    // recovery.
    case ConnectionState::Kind::waiting:
    case ConnectionState::Kind::failed:
    case ConnectionState::Kind::cancelled:
        close();
        break;
    case ConnectionState::Kind::setup:
    case ConnectionState::Kind::preparing:
        break;
    }
}

void PairingChannel::readHeader() {
    connection_->receive(PairWire::headerBytes, PairWire::headerBytes,
                         [weak = weak_from_this()](std::vector<std::uint8_t> data, bool, std::optional<NetworkError> error) {
                             auto self = weak.lock();
                             if (!self || self->closed_) return;
                             if (error || data.size() != PairWire::headerBytes) return self->close();
                             // Big-endian: bytes 02 10 give 2 * 256 + 16 = 528.
                             std::size_t length = (std::size_t{data[0]} << 8) | data[1];
                             // Checked before the body is asked for, so no reader sizes a buffer from it.
                             if (length == 0 || length > PairWire::maximumBody) return self->close();
                             self->readBody(std::move(data), length);
                         });
}

void PairingChannel::readBody(std::vector<std::uint8_t> header, std::size_t length) {
    connection_->receive(length, length,
                         [weak = weak_from_this(), header = std::move(header), length](
                             std::vector<std::uint8_t> data, bool, std::optional<NetworkError> error) mutable {
                             auto self = weak.lock();
                             if (!self || self->closed_) return;
                             if (error || data.size() != length) return self->close();
                             // The header is put back in front because PairWire::decode expects
                             // the length prefix.
                             header.insert(header.end(), data.begin(), data.end());
                             auto message = self->onMessage;
                             if (message) message(std::move(header));
                             // The next frame is requested only after the driver has handled this
                             // one, which keeps frames in order and lets the driver close in
                             // between.
                             if (!self->closed_) self->readHeader();
                         });
}

void PairingChannel::arm(double seconds) {
    if (timeout_) timeout_->cancel();
    timeout_ = queue_->after(seconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        auto timeout = self->onTimeout;
        if (timeout) timeout();
    });
}

void PairingChannel::send(std::vector<std::uint8_t> frame, Completion completion) {
    if (closed_) return;
    connection_->send(std::move(frame), [weak = weak_from_this(), completion = std::move(completion)](
                                            std::optional<NetworkError> error) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        // A failed write skips the completion; the driver learns of it through onClose.
        if (error) return self->close();
        if (completion) completion();
    });
}

void PairingChannel::close() {
    if (closed_) return;
    // Set before anything else, so a nested close() returns at once and onClose cannot run twice.
    closed_ = true;
    if (timeout_) timeout_->cancel();
    timeout_.reset();
    connection_->setStateHandler(nullptr);
    connection_->cancel();
    // Held while the callback runs: it may drop the driver's last reference to this channel.
    auto self = shared_from_this();
    // Moved to a local so that all members can be cleared first. Clearing them releases whatever
    // they captured, including references back to this channel.
    auto closedCallback = std::move(onClose);
    onReady = nullptr;
    onMessage = nullptr;
    onClose = nullptr;
    onTimeout = nullptr;
    if (closedCallback) closedCallback();
}

}  // namespace kavri
