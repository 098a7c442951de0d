#pragma once

#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_peer.hpp"
#include "KavriMac/wire/pairing.hpp"
#include "KavriMac/wire/peer.hpp"
#include "core/queue.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace kavri {

// The device's session transport when it holds an enrolled host: the discovered endpoint and the
// stored ones with the host's own key and the direct suite, then the pairing record's host with
// the pairing key. Candidates are tried one after another until one's host says "ready" (with
// the expected identity on a direct one); from then on that connection is the session.
//
// Lives on its queue: the owner calls every member there and every callback and time-out runs
// there. onReady fires for every candidate that reaches TLS; onClose fires once, at the end.
class DirectCandidateTransport final : public SessionTransport,
                                       public std::enable_shared_from_this<DirectCandidateTransport> {
public:
    static constexpr double candidateTimeout = 4.0;
    static constexpr std::uint16_t defaultPort = 49523;
    static constexpr std::size_t maximumEndpointBytes = 260;
    static constexpr std::size_t maximumHostBytes = 253;

    struct Candidate {
        NetworkEndpoint endpoint;
        std::vector<std::uint8_t> key;
        bool direct = false;
    };

    // Throws the records' own validation errors, "Invalid direct address" for a stored endpoint
    // that does not read (only with the route switched on) and "Invalid legacy port". Does not
    // connect. `io`, when given, must outlive the transport.
    static std::shared_ptr<DirectCandidateTransport> make(const std::optional<NetworkEndpoint>& discovered,
                                                          const DirectPeer& peer, const Pairing& legacy,
                                                          std::shared_ptr<Queue> queue,
                                                          const DirectFeature::Environment& environment,
                                                          boost::asio::io_context* io = nullptr);

    void start() override;
    using SessionTransport::send;
    void send(const WireHeader& header, std::span<const std::uint8_t> payload,
              std::optional<VideoFrameTraceToken> traceToken) override;
    void close(std::exception_ptr error = nullptr) override;

    // Whether the running attempt is a direct candidate; the owner then adds its proof to the hello.
    bool usingDirect() const { return usingDirect_; }
    bool isEstablished() const { return established_; }
    const std::vector<Candidate>& candidates() const { return candidates_; }

    // One stored endpoint text: "host", "host:port", "[v6]" or "[v6]:port"; none when it breaks a rule.
    static std::optional<NetworkEndpoint> endpoint(std::string_view text);

private:
    DirectCandidateTransport(std::vector<Candidate> candidates, const Uuid& expectedHostID,
                             std::shared_ptr<Queue> queue, boost::asio::io_context* io);

    void attempt();
    bool isCurrent(std::uint64_t token) const { return token == serial_ && !closed_; }
    void filter(std::uint64_t token, const WireHeader& header, std::vector<std::uint8_t> payload);
    void attemptEnded(std::uint64_t token, std::exception_ptr error);
    void finish(std::exception_ptr error);

    const std::vector<Candidate> candidates_;
    const Uuid expectedHostID_;
    const std::shared_ptr<Queue> queue_;
    boost::asio::io_context* const io_;
    std::size_t index_ = 0;
    std::uint64_t serial_ = 0;
    std::shared_ptr<Peer> current_;
    bool closed_ = false;
    bool established_ = false;
    bool usingDirect_ = false;
};

}  // namespace kavri
