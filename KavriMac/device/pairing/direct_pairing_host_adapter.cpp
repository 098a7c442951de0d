/*
 * Connects the host's pairing machine to a listener, channels, timers and the peer store. A
 * connection passes from accept to startAttempt or turnAway; frames, typed codes and timeouts go
 * to the machine, and deliver carries out the outputs it returns. An attempt ends in finish, which
 * either leaves the listener up for the next client or calls stop to tear everything down. The
 * window, machine and channels are touched only on the queue, so they need no lock.
 */
#include "KavriMac/device/pairing/direct_pairing_host_adapter.hpp"

#include "core/io_pool.hpp"
#include "core/kavri_error.hpp"
#include "platform/network/tcp_listener.hpp"


namespace kavri {
// The constructor is private and weak_from_this needs a shared owner, so instances are created
// here.
std::shared_ptr<DirectPairingHostAdapter> DirectPairingHostAdapter::make(std::shared_ptr<Queue> queue,
                                                                         std::shared_ptr<DirectPeerStoring> store,
                                                                         std::shared_ptr<DirectRemovedPeerStore> removed,
                                                                         MakeMachine makeMachine, Options options) {
    return std::shared_ptr<DirectPairingHostAdapter>(new DirectPairingHostAdapter(
        std::move(queue), std::move(store), std::move(removed), std::move(makeMachine), std::move(options)));
}

DirectPairingHostAdapter::DirectPairingHostAdapter(std::shared_ptr<Queue> queue, std::shared_ptr<DirectPeerStoring> store,
                                                   std::shared_ptr<DirectRemovedPeerStore> removed,
                                                   MakeMachine makeMachine, Options options)
    : queue_(std::move(queue)),
      store_(std::move(store)),
      removed_(removed ? std::move(removed) : std::make_shared<DirectRemovedPeerStore>()),
      makeMachine_(std::move(makeMachine)),
      enabled_(DirectFeature::enabled(options.environment)),
      loopbackOnly_(options.loopbackOnly),
      io_(options.io ? options.io : &IoPool::shared().context()) {}

void DirectPairingHostAdapter::hop(void (DirectPairingHostAdapter::*step)()) {
    queue_->post([weak = weak_from_this(), step] {
        if (auto self = weak.lock()) ((*self).*step)();
    });
}

void DirectPairingHostAdapter::open() { hop(&DirectPairingHostAdapter::openOnQueue); }
void DirectPairingHostAdapter::close() { hop(&DirectPairingHostAdapter::stop); }

void DirectPairingHostAdapter::userEntered(std::string code) {
    // The code is moved into the task because it runs after this call returns; with no attempt
    // running it is dropped.
    queue_->post([weak = weak_from_this(), code = std::move(code)] {
        auto self = weak.lock();
        if (!self || !self->machine_) return;
        DirectPairingOutputs outputs;
        try {
            outputs = self->machine_->userEntered(code);
        } catch (const KavriError&) {
            // The machine throws when it is not awaiting a code; that ends the attempt as a
            // failure.
            return self->finish(false);
        }
        self->deliver(outputs);
    });
}

void DirectPairingHostAdapter::abort(DirectPairingFailure failure) {
    queue_->post([weak = weak_from_this(), failure] {
        auto self = weak.lock();
        if (!self) return;
        // With no attempt to abort, the whole window closes. Otherwise only the attempt fails, and
        // the window may stay open for another.
        if (!self->machine_) return self->stop();
        self->deliver(self->machine_->abort(failure));
    });
}

void DirectPairingHostAdapter::openOnQueue() {
    // A second open while already listening changes nothing and does not extend the window.
    if (!enabled_ || listener_) return;
    // Set before the listener starts, since accept cancels connections when there is no window.
    window_.emplace(queue_->now());
    NetworkParameters parameters;
    if (loopbackOnly_)
        parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
    else
        parameters.includePeerToPeer = true;
    try {
        listener_ = TcpListener::make(parameters, 0, *io_);
    } catch (const NetworkError&) {
        return stop();
    }
    // Held weakly so the listener's own handler does not keep it alive.
    std::weak_ptr<NetworkListener> weakListener = listener_;
    listener_->setStateHandler([weak = weak_from_this(), weakListener](const ListenerState& state) {
        auto self = weak.lock();
        auto listener = weakListener.lock();
        // Ignores a late event from a listener that has since been stopped or replaced.
        if (!self || !listener || listener != self->listener_) return;
        if (state.kind == ListenerState::Kind::ready) {
            auto port = listener->port();
            // Copied first, so the function stays valid even if the owner replaces onListening
            // while it runs.
            auto listening = self->onListening;
            if (port && listening) listening(*port);
        } else if (state.kind == ListenerState::Kind::failed) {
            self->stop();
        }
    });
    listener_->setNewConnectionHandler([weak = weak_from_this()](std::shared_ptr<NetworkConnection> connection) {
        if (auto self = weak.lock())
            self->accept(connection);
        else
            connection->cancel();
    });
    listener_->start(queue_);
    // A running attempt is aborted as timed out rather than cut off, so the client still gets the
    // reason. When that attempt finishes, the window is past its deadline and stop follows.
    windowTimeout_ = queue_->after(DirectPairingWindow::length, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->machine_) return self->stop();
        self->deliver(self->machine_->abort(DirectPairingFailure::timeout));
    });
}

void DirectPairingHostAdapter::accept(const std::shared_ptr<NetworkConnection>& connection) {
    if (!window_) return connection->cancel();
    switch (window_->admit(queue_->now())) {
    case DirectPairingWindow::Admission::accepted:
        return startAttempt(connection);
    case DirectPairingWindow::Admission::busy:
        return turnAway(connection);
    case DirectPairingWindow::Admission::closed:
        connection->cancel();
        // The window can expire before its timer runs; a late connection then closes it.
        return stop();
    }
}

void DirectPairingHostAdapter::startAttempt(const std::shared_ptr<NetworkConnection>& connection) {
    try {
        machine_.emplace(makeMachine_());
    } catch (const std::exception&) {
        // A machine that cannot be made counts as a failed attempt.
        connection->cancel();
        // admit already marked the window active; without this call later connections would be
        // turned away as busy.
        window_->finish(false, queue_->now());
        if (!window_->isOpen(queue_->now())) stop();
        return;
    }
    active_ = PairingChannel::make(connection, queue_);
    // The channel's callbacks hold it weakly, as a strong reference stored inside it would keep it
    // alive forever.
    std::weak_ptr<PairingChannel> weakChannel = active_;
    auto weak = weak_from_this();
    active_->onReady = [weakChannel] {
        // The step timer starts once the connection is ready, not when it is accepted.
        if (auto channel = weakChannel.lock()) channel->arm(PairingChannel::stepSeconds);
    };
    active_->onMessage = [weak](std::vector<std::uint8_t> frame) {
        if (auto self = weak.lock()) self->received(frame);
    };
    active_->onTimeout = [weak] {
        auto self = weak.lock();
        if (self && self->machine_) self->deliver(self->machine_->abort(DirectPairingFailure::timeout));
    };
    active_->onClose = [weak] {
        // A connection lost in mid-attempt counts as a failure.
        if (auto self = weak.lock()) self->finish(false);
    };
    active_->start();
}

// Tells a client that another attempt is running, without touching the machine or the failure
// count.
void DirectPairingHostAdapter::turnAway(const std::shared_ptr<NetworkConnection>& connection) {
    auto channel = PairingChannel::make(connection, queue_);
    std::weak_ptr<PairingChannel> weakChannel = channel;
    channel->onReady = [weakChannel] {
        if (auto channel = weakChannel.lock())
            channel->send(DirectPairingHost::busyReply(), [weakChannel] {
                // Closes from the send's completion, so the busy frame is not cut off.
                if (auto sent = weakChannel.lock()) sent->close();
            });
    };
    channel->onTimeout = [weakChannel] {
        if (auto channel = weakChannel.lock()) channel->close();
    };
    channel->onClose = [weak = weak_from_this(), weakChannel] {
        auto self = weak.lock();
        auto closed = weakChannel.lock();
        if (self && closed) std::erase(self->busy_, closed);
    };
    // The list keeps the channel alive, since its callbacks are weak; onClose removes it. It is
    // added before start so that an early close finds it.
    busy_.push_back(channel);
    channel->start();
}

void DirectPairingHostAdapter::received(const std::vector<std::uint8_t>& frame) {
    // A frame may still arrive after the attempt ended; it is dropped.
    if (!machine_) return;
    DirectPairingOutputs outputs;
    try {
        outputs = machine_->receive(frame);
    } catch (const KavriError&) {
        // A protocol fault ends the attempt without an abort frame.
        return finish(false);
    }
    deliver(outputs);
}

// Carries out one batch of machine outputs in two passes: peers are saved first, then frames are
// sent and the owner is told. A batch without an ending re-arms a timer for the client's or the
// user's next step.
void DirectPairingHostAdapter::deliver(const DirectPairingOutputs& outputs) {
    auto channel = active_;
    if (!channel) return;
    // Owner callbacks below may drop the owner's reference.
    auto self = shared_from_this();
    bool paired = false;
    for (const auto& output : outputs) {
        if (output.kind() != DirectPairingOutput::Kind::paired) continue;
        try {
            store_->save(output.peer());
        } catch (const std::exception&) {
            // A peer that cannot be stored is not reported as paired, and the attempt counts as
            // failed.
            return finish(false);
        }
        removed_->paired(output.peer().id);
        paired = true;
    }
    const bool failed = contains(outputs, DirectPairingOutput::Kind::failed);
    for (const auto& output : outputs) {
        switch (output.kind()) {
        case DirectPairingOutput::Kind::send:
            if (failed) {
                // The attempt ends only when the abort frame's send completes; finishing at once
                // would close the channel under it.
                channel->send(output.bytes(), [weak = weak_from_this()] {
                    if (auto adapter = weak.lock()) adapter->finish(false);
                });
            } else {
                channel->send(output.bytes());
            }
            break;
        case DirectPairingOutput::Kind::askCode:
            // Asking again after a wrong code gives the user a fresh period to type.
            channel->arm(PairingChannel::codeSeconds);
            report(output);
            break;
        case DirectPairingOutput::Kind::paired:
        case DirectPairingOutput::Kind::failed:
            report(output);
            break;
        case DirectPairingOutput::Kind::showCode:
            break;
        }
    }
    if (paired) return finish(true);
    if (!failed) {
        // askCode has already set the longer code timer, which this must not replace.
        if (!contains(outputs, DirectPairingOutput::Kind::askCode)) channel->arm(PairingChannel::stepSeconds);
    } else if (!contains(outputs, DirectPairingOutput::Kind::send)) {
        // A client's own abort yields failed with no frame to wait for, so the attempt ends now. A
        // local abort yields send and failed, and ends in the send's completion.
        finish(false);
    }
}

void DirectPairingHostAdapter::report(const DirectPairingOutput& output) {
    auto callback = onOutput;
    if (callback) callback(output);
}

void DirectPairingHostAdapter::finish(bool success) {
    if (!active_) return;
    // Clearing active_ first makes a repeated call return at once.
    auto channel = std::move(active_);
    active_.reset();
    machine_.reset();
    // Cleared before close so that closing does not lead back into finish.
    channel->onClose = nullptr;
    channel->close();
    if (window_) window_->finish(success, queue_->now());
    // A failure inside an open window keeps the listener for the next client; a success, the fifth
    // failure or the deadline goes on to stop.
    if (!success && window_ && window_->isOpen(queue_->now())) return;
    stop();
}

void DirectPairingHostAdapter::stop() {
    // Noted before the listener is dropped. onWindowClosed therefore runs once for each listener,
    // and a repeated stop is silent.
    const bool hadListener = listener_ != nullptr;
    if (windowTimeout_) windowTimeout_->cancel();
    windowTimeout_.reset();
    if (listener_) {
        // The handlers go first so that cancelling does not call back into this object.
        listener_->setStateHandler(nullptr);
        listener_->setNewConnectionHandler(nullptr);
        listener_->cancel();
        listener_.reset();
    }
    // Moved to a local list, so closing a channel cannot change the list being walked.
    auto channels = std::move(busy_);
    busy_.clear();
    if (active_) channels.push_back(std::move(active_));
    active_.reset();
    for (auto& channel : channels) {
        channel->onClose = nullptr;
        channel->close();
    }
    machine_.reset();
    window_.reset();
    if (hadListener) {
        // Called last, when the state is already reset.
        auto closed = onWindowClosed;
        if (closed) closed();
    }
}

}  // namespace kavri
