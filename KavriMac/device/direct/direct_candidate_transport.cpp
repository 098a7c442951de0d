/*
 * Tries a list of endpoints one after another and looks like a single transport to its owner.
 * make() fixes the order, attempt() opens the next candidate, filter() examines its frames until a
 * ready settles the choice, and attemptEnded() moves on or finishes. Each attempt takes a new
 * token from serial_, and its callbacks carry that token so that those of an earlier attempt are
 * ignored. Once established_ is set, losing the connection ends the transport instead of trying
 * another candidate.
 */
#include "KavriMac/device/direct/direct_candidate_transport.hpp"

#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/direct/direct_tls.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"
#include "core/utf8_text.hpp"
#include "platform/network/network_connection.hpp"

namespace kavri {
namespace {

std::exception_ptr invalid(const char* text) { return std::make_exception_ptr(KavriError::invalid(text)); }

// A decimal port of 1 to 65535, read without overflow however many digits it has.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next step, and 65535 * 10
        // + 9 = 655359 fits easily. "70000" is refused at its fifth digit.
        if (value > 65535) return std::nullopt;
    }
    // Zeros alone, such as "0" or "000", pass the loop and are refused here.
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<NetworkEndpoint> DirectCandidateTransport::endpoint(std::string_view text) {
    if (text.empty() || text.size() > maximumEndpointBytes || !Utf8Text::isOneWord(text, true)) return std::nullopt;
    std::string_view host = text;
    std::optional<std::uint16_t> port = defaultPort;
    // An IPv6 address contains colons, so the brackets show where it ends: "[fe80::1]:8000" gives
    // fe80::1 and 8000, while "[fe80::1]" keeps the default port.
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        auto rest = text.substr(close + 1);
        // Anything but a colon and a valid port after the bracket empties port, so "[::1]x" and
        // "[::1]:" are refused below.
        if (!rest.empty()) port = rest.front() == ':' ? portNumber(rest.substr(1)) : std::nullopt;
    } else if (auto colon = text.find(':'); colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        // Exactly one colon separates host and port. Text with more, such as "::1", is taken whole
        // as the host with the default port.
        host = text.substr(0, colon);
        port = portNumber(text.substr(colon + 1));
    }
    // Also catches an empty host, as in ":80" or "[]", and stray brackets, as in "a]" or "[[::1]".
    if (!port || host.empty() || host.size() > maximumHostBytes || host.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    return NetworkEndpoint{std::string(host), *port};
}

std::shared_ptr<DirectCandidateTransport> DirectCandidateTransport::make(
    const std::optional<NetworkEndpoint>& discovered, const DirectPeer& peer, const Pairing& legacy,
    std::shared_ptr<Queue> queue, const DirectFeature::Environment& environment, boost::asio::io_context* io) {
    peer.validate(DirectPeerRole::client);
    legacy.validate();
    std::vector<Candidate> candidates;
    // With the route off the stored endpoints are not even read, so a malformed one cannot block
    // the pairing connection.
    if (DirectFeature::enabled(environment)) {
        if (discovered) candidates.push_back({*discovered, peer.key, true});
        for (const auto& text : peer.endpoints) {
            auto stored = endpoint(text);
            if (!stored) throw KavriError::invalid("Invalid direct address");
            candidates.push_back({*stored, peer.key, true});
        }
    }
    if (legacy.port == 0) throw KavriError::invalid("Invalid legacy port");
    // Added last whether the route is on or off, so there is at least one candidate and the direct
    // ones go first.
    candidates.push_back({NetworkEndpoint{legacy.host, legacy.port}, legacy.secret, false});
    return std::shared_ptr<DirectCandidateTransport>(
        new DirectCandidateTransport(std::move(candidates), peer.id, std::move(queue), io));
}

DirectCandidateTransport::DirectCandidateTransport(std::vector<Candidate> candidates, const Uuid& expectedHostID,
                                                   std::shared_ptr<Queue> queue, boost::asio::io_context* io)
    : candidates_(std::move(candidates)), expectedHostID_(expectedHostID), queue_(std::move(queue)), io_(io) {}

void DirectCandidateTransport::start() {
    // A repeated start() during an attempt, or one after the end, does nothing.
    if (closed_ || current_) return;
    attempt();
}

void DirectCandidateTransport::attempt() {
    while (!closed_) {
        if (index_ >= candidates_.size()) return finish(invalid("No connection candidate succeeded"));
        // The index advances before anything can fail, so no candidate is tried twice.
        const Candidate& candidate = candidates_[index_++];
        const std::uint64_t token = ++serial_;
        NetworkParameters parameters;
        try {
            parameters = candidate.direct ? DirectTLS::parameters({candidate.key})
                                          : SecureTransport::parameters(candidate.key);
        } catch (const std::exception&) {
            continue;  // this candidate cannot be tried; the next one is
        }
        auto connection = io_ ? NetworkConnection::make(candidate.endpoint, parameters, *io_)
                              : NetworkConnection::make(candidate.endpoint, parameters);
        auto peer = Peer::make(std::move(connection), queue_, candidate.direct);
        current_ = peer;
        // Set before the peer starts, so the owner can rely on usingDirect() inside onReady.
        usingDirect_ = candidate.direct;

        // The peer is owned here and holds these callbacks, so a strong reference in them would
        // keep both alive.
        std::weak_ptr<DirectCandidateTransport> weak = weak_from_this();
        peer->onReady = [weak, token] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token)) return;
            if (auto ready = self->onReady) ready();
        };
        peer->onFrame = [weak, token](const WireHeader& header, std::vector<std::uint8_t> payload) {
            if (auto self = weak.lock()) self->filter(token, header, std::move(payload));
        };
        peer->onClose = [weak, token](std::exception_ptr error) {
            if (auto self = weak.lock()) self->attemptEnded(token, error);
        };
        peer->start();
        // The limit covers the whole attempt up to an accepted ready, not just the connection. A
        // host that reaches TLS and then stays silent is closed after 4 seconds, and its onClose
        // leads to the next candidate.
        std::weak_ptr<Peer> weakPeer = peer;
        queue_->after(candidateTimeout, [weak, weakPeer, token] {
            auto self = weak.lock();
            auto running = weakPeer.lock();
            if (!self || !running || !self->isCurrent(token) || self->established_) return;
            running->close(invalid("Connection candidate timed out"));
        });
        return;
    }
}

void DirectCandidateTransport::filter(std::uint64_t token, const WireHeader& header, std::vector<std::uint8_t> payload) {
    if (!isCurrent(token)) return;
    if (!established_) {
        const bool direct = usingDirect_;
        std::optional<Control> ready;
        if (header.kind() == WireHeader::Kind::control) {
            try {
                auto control = Control::decode(payload);
                if (control.kind == Control::Kind::ready) ready = std::move(control);
            } catch (const std::exception&) {
                // Not a ready: handled below like any other early frame.
            }
        }
        // On the pairing candidate an early frame is passed to the owner below, but leaves
        // established_ false, so the time-out still applies.
        if (!ready) {
            if (direct) return;  // a direct candidate's host is not trusted before its ready
        } else if (direct && DirectProof::hostID(ready->text) != expectedHostID_) {
            // A ready that yields no host id differs from the expected one and is rejected too.
            // Only this attempt is closed; the remaining candidates still get their turn.
            if (auto running = current_) running->close(invalid("Direct host identity rejected"));
            return;
        } else {
            // The ready itself is delivered below as well, so the owner sees it as the first frame
            // of a direct session.
            established_ = true;
        }
    }
    if (auto deliver = onFrame) deliver(header, std::move(payload));
}

void DirectCandidateTransport::attemptEnded(std::uint64_t token, std::exception_ptr error) {
    if (!isCurrent(token)) return;
    current_.reset();
    if (established_) return finish(error);
    attempt();
}

void DirectCandidateTransport::send(const WireHeader& header, std::span<const std::uint8_t> payload,
                                    std::optional<VideoFrameTraceToken> traceToken) {
    // With no running attempt the frame is dropped; nothing is queued for a later candidate.
    if (closed_ || !current_) return;
    current_->send(header, payload, traceToken);
}

void DirectCandidateTransport::close(std::exception_ptr error) {
    if (closed_) return;
    // The new token and the cleared onClose keep the peer's own closing from reaching
    // attemptEnded(), which would open the next candidate. The owner hears of the end from
    // finish() alone.
    ++serial_;
    if (auto running = std::exchange(current_, nullptr)) {
        running->onClose = nullptr;
        running->close(error);
    }
    finish(error);
}

void DirectCandidateTransport::finish(std::exception_ptr error) {
    if (closed_) return;
    // The state is settled before the owner is called, so a close() from inside its handler
    // returns at once. Clearing the callbacks also releases whatever they captured.
    closed_ = true;
    auto closing = std::exchange(onClose, nullptr);
    onReady = nullptr;
    onFrame = nullptr;
    if (closing) closing(error);
}

}  // namespace kavri
