// The node commands of TailnetService beyond start, poll and stop.
#include "KavriMac/mesh/node_text.hpp"
#include "KavriMac/mesh/tailnet_service.hpp"
#include "core/localization.hpp"
#include "core/strict_json.hpp"

#include <vector>

namespace kavri {
namespace {

// Turns a node reply into the error to report, or none on success. A reply that does not decode
// gives `undecodable`; an error the node names goes through `failed`, so each caller chooses
// whether to show the node's own text. `undecodable` may point into a temporary string of the
// caller, so it must not be kept after the call.
std::optional<KavriError> commandFailure(const NodeText& reply, const char* undecodable,
                                         const std::function<KavriError(const std::string& error)>& failed) {
    TailnetCommandResponse response;
    try {
        response = TailnetCommandResponse::decode(view(reply));
    } catch (const KavriError&) {
        return KavriError::invalid(undecodable);
    }
    if (response.error) return failed(*response.error);
    return std::nullopt;
}

// Keeps a KavriError as it was thrown; another exception is wrapped, so only its message survives.
KavriError asKavriError(const std::exception& error) {
    if (const auto* kavri = dynamic_cast<const KavriError*>(&error)) return *kavri;
    return KavriError::invalid(error.what());
}

}  // namespace

void TailnetService::requestLogin(Completion completion) {
    queue_.post([self = shared_from_this(), completion = std::move(completion)] {
        std::optional<KavriError> result;
        // A zero handle means no open node. The call is then skipped, and the empty reply takes
        // the same path as a node that gave no reply.
        NodeText reply(self->handle_ == 0 ? nullptr : TRXLogin(self->handle_));
        if (!reply) {
            result = KavriError::invalid(L("Tailscale 세션을 찾을 수 없습니다."));
        } else {
            result = commandFailure(reply, L("연결을 준비하지 못했어요. 다시 시도해 주세요.").c_str(),
                                    [](const std::string& error) { return KavriError::invalid(error); });
        }
        reply.reset();
        // The poll's status is posted to the main queue ahead of the completion.
        if (!result) self->poll();
        self->main_.post([completion, result] { completion(result); });
    });
}

// Brackets the sign-out with a started and an ended event. The flag is set before the observers
// are told, so one that registers during the sign-out gets its started event from observe().
void TailnetService::logout(Completion completion) {
    assertOnQueue(main_);
    loggingOut_ = true;
    // Walks a copy, because an observer may call observe() or stopObserving() from its callback
    // and change the map. One removed during the loop still receives this event.
    for (const auto& [id, observer] : std::map(observers_))
        if (observer.logout) observer.logout(LogoutEvent::started());
    queue_.post([self = shared_from_this(), completion = std::move(completion)] {
        std::optional<KavriError> result;
        NodeText reply(self->handle_ == 0 ? nullptr : TRXLogout(self->handle_));
        if (!reply) {
            result = KavriError::invalid(L("Tailscale 세션을 찾을 수 없습니다."));
        } else {
            // The node's error text is dropped for a fixed one here, whereas requestLogin passes
            // it on.
            result = commandFailure(reply, L("로그아웃 결과를 확인할 수 없습니다.").c_str(),
                                    [](const std::string&) { return KavriError::invalid(L("다시 시도해 주세요.")); });
        }
        reply.reset();
        if (!result) {
            self->queuedStatus_.reset();  // the signed-out account's state must not come back
            self->poll();
        }
        std::weak_ptr<TailnetService> weak = self;
        // Holds the service weakly, so a waiting main-queue block does not keep it alive. The
        // completion runs even if the service is gone.
        self->main_.post([weak, completion, result] {
            if (auto self = weak.lock()) {
                // Cleared before the observers are told, so one that registers from its ended
                // callback is not sent a started event for a sign-out that is over.
                self->loggingOut_ = false;
                // A failed sign-out is announced too, with loggedOut false, so observers can leave
                // their signing-out state.
                for (const auto& [id, observer] : std::map(self->observers_))
                    if (observer.logout) observer.logout(LogoutEvent::ended(!result));
            }
            completion(result);
        });
    });
}

// Brings a late observer up to date: a started event if a sign-out is under way, then the last
// status if there is one. Both callbacks run before the id is returned, so they cannot use it yet.
Uuid TailnetService::observe(std::function<void(const TailnetStatus&)> status,
                             std::function<void(const LogoutEvent&)> logout) {
    assertOnQueue(main_);
    auto id = randomUuid();
    observers_[id] = {status, logout};
    if (loggingOut_ && logout) logout(LogoutEvent::started());
    if (lastStatus_ && status) status(*lastStatus_);
    return id;
}

void TailnetService::stopObserving(const Uuid& id) {
    assertOnQueue(main_);
    observers_.erase(id);
}

// Closes the node and starts it again with the arguments of the last start. The recovering flag is
// checked and set on the main queue, so repeated calls queue only one restart while it is set.
void TailnetService::restart() {
    assertOnQueue(main_);
    if (isRecoveringNode_) return;
    isRecoveringNode_ = true;
    nodeRunning_ = false;
    queue_.post([self = shared_from_this()] {
        // Without an earlier start or an open node there is nothing to restart, so the flag is
        // taken back, or later calls would be ignored.
        if (!self->lastStart_ || self->handle_ == 0) {
            self->onMain([](TailnetService& service) { service.isRecoveringNode_ = false; });
            return;
        }
        self->restartGate_.begin(self->queue_.now());
        // The poll timer goes before the handle does, so it cannot poll a closed node.
        if (self->timer_) self->timer_->cancel();
        self->timer_.reset();
        // The exchange zeroes handle_ before TRXClose runs, so the member does not hold a closed
        // handle.
        TRXClose(std::exchange(self->handle_, 0));
        auto arguments = *self->lastStart_;  // the node lock stays held, so this starts at once
        self->startOnQueue(arguments);
    });
}

// Yields a validated pairing or the first error met. A pairing in the reply wins over an error
// beside it; without one, the node's error is used, or a text saying the connection is being
// prepared.
void TailnetService::connect(const RemoteMac& host, ConnectCompletion completion) {
    // Only the id is copied, because `host` is a reference that may be gone when the queue runs
    // this.
    queue_.post([self = shared_from_this(), id = host.id, completion = std::move(completion)]() mutable {
        // Run on the spot, so that each early return still reaches the one completion below.
        auto result = [&]() -> std::variant<Pairing, KavriError> {
            NodeText reply(self->handle_ == 0 ? nullptr : TRXConnect(self->handle_, id.c_str()));
            if (!reply) return KavriError::invalid(L("Tailscale에 로그인해 주세요."));
            std::optional<Pairing> pairing;
            std::optional<std::string> error;
            try {
                const StrictJson reader("Invalid tailnet reply");
                auto object = reader.object(reader.parse(view(reply)));
                if (const auto* value = reader.find(object, "pairing")) {
                    // The nested value is written back to JSON bytes, the form Pairing::decode
                    // takes.
                    auto text = value->dump();
                    pairing = Pairing::decode(std::vector<std::uint8_t>(text.begin(), text.end()));
                }
                error = reader.optional(object, "error", &StrictJson::text);
            } catch (const std::exception& decoding) {
                return asKavriError(decoding);
            }
            if (!pairing) return KavriError::invalid(error.value_or(L("Mac 연결 준비 중")));
            try {
                pairing->validate();
            } catch (const std::exception& invalid) {
                return asKavriError(invalid);
            }
            return *pairing;
        }();
        self->main_.post([completion, result] { completion(result); });
    });
}

void TailnetService::launch(const RemoteMac& host, Completion completion) {
    queue_.post([self = shared_from_this(), id = host.id, completion = std::move(completion)] {
        std::optional<KavriError> result;
        NodeText reply(self->handle_ == 0 ? nullptr : TRXLaunch(self->handle_, id.c_str()));
        if (!reply) {
            result = KavriError::invalid(L("Tailscale에 로그인해 주세요."));
        } else {
            try {
                auto response = TailnetCommandResponse::decode(view(reply));
                if (response.error) result = KavriError::invalid(*response.error);
            } catch (const KavriError& decoding) {
                // The decoder's own error is reported here, not a text specific to this command.
                result = decoding;
            }
        }
        self->main_.post([completion, result] { completion(result); });
    });
}

// No node, no reply and an undecodable record all reach the caller alike, as no diagnostics.
void TailnetService::diagnostics(DiagnosticsCompletion completion) {
    queue_.post([self = shared_from_this(), completion = std::move(completion)] {
        std::optional<TailnetDiagnostics> result;
        NodeText reply(self->handle_ == 0 ? nullptr : TRXDiagnostics(self->handle_));
        if (reply) {
            try {
                result = TailnetDiagnostics::decode(view(reply));
            } catch (const KavriError&) {
                // A record that does not decode is reported as no record.
            }
        }
        self->main_.post([completion, result] { completion(result); });
    });
}

}  // namespace kavri
