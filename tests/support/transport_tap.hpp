#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "KavriMac/wire/session_transport.hpp"

namespace kavri::testing {

// A session transport that passes everything through to the real one and shows each frame that
// goes out or comes in to an observer first, on the transport's queue. The device's own
// transport stays in place; only a look at its traffic is added.
class TransportTap : public SessionTransport, public std::enable_shared_from_this<TransportTap> {
public:
    using Observer = std::function<void(const WireHeader& header, std::span<const std::uint8_t> payload)>;

    TransportTap(std::shared_ptr<SessionTransport> inner, Observer received, Observer sent)
        : inner_(std::move(inner)), received_(std::move(received)), sent_(std::move(sent)) {}

    void start() override {
        std::weak_ptr<TransportTap> weak = weak_from_this();
        inner_->onReady = [weak] {
            auto self = weak.lock();
            if (!self || !self->onReady) return;
            auto handler = self->onReady;
            handler();
        };
        inner_->onFrame = [weak](const WireHeader& header, std::vector<std::uint8_t> payload) {
            auto self = weak.lock();
            if (!self) return;
            if (self->received_) self->received_(header, payload);
            if (!self->onFrame) return;
            auto handler = self->onFrame;
            handler(header, std::move(payload));
        };
        inner_->onClose = [weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self || !self->onClose) return;
            auto handler = self->onClose;
            handler(error);
        };
        inner_->start();
    }

    void send(const WireHeader& header, std::span<const std::uint8_t> payload,
              std::optional<VideoFrameTraceToken> token) override {
        if (sent_) sent_(header, payload);
        inner_->send(header, payload, token);
    }

    void close(std::exception_ptr error) override { inner_->close(error); }

private:
    std::shared_ptr<SessionTransport> inner_;
    Observer received_;
    Observer sent_;
};

}  // namespace kavri::testing
