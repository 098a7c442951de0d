/*
 * Connects the pairing state machine to a network channel, a peer store and the owner's callback.
 * connect() and abort() post to the queue; there the channel's events run the machine through
 * step() or abort it, and deliver() carries out the outputs. channel_ marks a live attempt:
 * connectOnQueue() does nothing while it is set, and deliver() and stop() do nothing once it is
 * gone.
 */
#include "KavriMac/device/pairing/direct_pairing_client_adapter.hpp"

#include "core/io_pool.hpp"
#include "core/kavri_error.hpp"
#include "platform/network/tcp_connection.hpp"


namespace kavri {
std::shared_ptr<DirectPairingClientAdapter> DirectPairingClientAdapter::make(std::shared_ptr<Queue> queue,
                                                                             std::shared_ptr<DirectPeerStoring> store,
                                                                             DirectPairingClient machine, Options options) {
    return std::shared_ptr<DirectPairingClientAdapter>(
        new DirectPairingClientAdapter(std::move(queue), std::move(store), std::move(machine), std::move(options)));
}

DirectPairingClientAdapter::DirectPairingClientAdapter(std::shared_ptr<Queue> queue,
                                                       std::shared_ptr<DirectPeerStoring> store,
                                                       DirectPairingClient machine, Options options)
    : queue_(std::move(queue)),
      store_(std::move(store)),
      machine_(std::move(machine)),
      enabled_(DirectFeature::enabled(options.environment)),
      io_(options.io ? options.io : &IoPool::shared().context()) {}

void DirectPairingClientAdapter::connect(NetworkEndpoint endpoint) {
    queue_->post([weak = weak_from_this(), endpoint = std::move(endpoint)] {
        // The posted task holds a weak reference, so waiting work does not keep the adapter alive
        // and is dropped if the adapter has gone.
        if (auto self = weak.lock()) self->connectOnQueue(endpoint);
    });
}

void DirectPairingClientAdapter::abort(DirectPairingFailure failure) {
    queue_->post([weak = weak_from_this(), failure] {
        if (auto self = weak.lock()) self->deliver(self->machine_.abort(failure));
    });
}

void DirectPairingClientAdapter::connectOnQueue(const NetworkEndpoint& endpoint) {
    if (!enabled_ || channel_) return;
    NetworkParameters parameters;
    parameters.includePeerToPeer = true;
    channel_ = PairingChannel::make(TcpConnection::make(endpoint, parameters, *io_), queue_);
    // The adapter owns the channel and the channel holds these callbacks, so a strong reference
    // here would form a cycle that keeps both alive.
    auto weak = weak_from_this();
    channel_->onReady = [weak] {
        if (auto self = weak.lock()) self->step(&DirectPairingClientAdapter::startMachine, {});
    };
    channel_->onMessage = [weak](std::vector<std::uint8_t> frame) {
        if (auto self = weak.lock()) self->step(&DirectPairingClientAdapter::receiveFrame, frame);
    };
    channel_->onTimeout = [weak] {
        if (auto self = weak.lock()) self->deliver(self->machine_.abort(DirectPairingFailure::timeout));
    };
    channel_->onClose = [weak] {
        if (auto self = weak.lock()) self->stop();
    };
    // Started last, with all callbacks in place, so that no event can arrive before its handler is
    // set.
    channel_->start();
}

DirectPairingOutputs DirectPairingClientAdapter::startMachine(const std::vector<std::uint8_t>&) { return machine_.start(); }

DirectPairingOutputs DirectPairingClientAdapter::receiveFrame(const std::vector<std::uint8_t>& frame) {
    return machine_.receive(frame);
}

void DirectPairingClientAdapter::step(DirectPairingOutputs (DirectPairingClientAdapter::*run)(const std::vector<std::uint8_t>&),
                                      const std::vector<std::uint8_t>& frame) {
    DirectPairingOutputs outputs;
    try {
        outputs = (this->*run)(frame);
    } catch (const KavriError&) {
        // Ends the attempt without an abort frame and without a report.
        return stop();
    }
    deliver(outputs);
}

void DirectPairingClientAdapter::deliver(const DirectPairingOutputs& outputs) {
    auto channel = channel_;
    if (!channel) return;
    // Owner callbacks below may drop the owner's reference.
    auto self = shared_from_this();
    // The peer is saved before any output is sent. If saving fails, the attempt stops and the
    // device's done frame never goes out, so the host is not told of a pairing the device could
    // not keep.
    for (const auto& output : outputs) {
        if (output.kind() != DirectPairingOutput::Kind::paired) continue;
        try {
            store_->save(output.peer());
        } catch (const std::exception&) {
            return stop();
        }
    }
    const bool failed = contains(outputs, DirectPairingOutput::Kind::failed);
    const bool paired = contains(outputs, DirectPairingOutput::Kind::paired);
    for (const auto& output : outputs) {
        switch (output.kind()) {
        case DirectPairingOutput::Kind::send:
            if (failed || paired) {
                // This is the last frame of the attempt, so stop() waits for the send's
                // completion; closing the channel right away could cut the frame off.
                channel->send(output.bytes(), [weak = weak_from_this()] {
                    if (auto adapter = weak.lock()) adapter->stop();
                });
            } else {
                channel->send(output.bytes());
            }
            break;
        case DirectPairingOutput::Kind::showCode:
            // While the code is on show the wait is for a person, so this step is armed with its
            // own limit, and the step limit at the end of this method is skipped.
            channel->arm(PairingChannel::codeSeconds);
            if (onOutput) onOutput(output);
            break;
        case DirectPairingOutput::Kind::paired:
        case DirectPairingOutput::Kind::failed:
            if (onOutput) onOutput(output);
            break;
        case DirectPairingOutput::Kind::askCode:
            break;
        }
    }
    if (failed) {
        // When the host aborted there is no frame to send, so no completion callback will come to
        // close the channel, and it has to be closed here.
        if (!contains(outputs, DirectPairingOutput::Kind::send)) stop();
    } else if (!paired && !contains(outputs, DirectPairingOutput::Kind::showCode)) {
        channel->arm(PairingChannel::stepSeconds);
    }
}

void DirectPairingClientAdapter::stop() {
    if (!channel_) return;
    auto channel = std::move(channel_);
    channel_.reset();
    // Cleared before close() so that closing on purpose does not call back into stop(). channel_
    // is already empty by then, which also makes repeated calls harmless, and the local pointer
    // keeps the channel alive until close() returns.
    channel->onClose = nullptr;
    channel->close();
}

}  // namespace kavri
