/*
 * Feeds a Peer through a scripted connection to check how it frames what it reads and writes. The
 * peer asks for a header, then for as many payload bytes as the header announces, then for the
 * next header; a test answers each request with the bytes it wants. Everything happens inside the
 * test's own calls, so results can be checked right after become, answer or send. The fixture
 * collects the peer's callbacks in plain vectors.
 */
#include "KavriMac/wire/peer.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace kavri {
namespace {

// A connection the test drives by hand: it records what the peer asks of it and completes reads
// with exactly the bytes the test chooses, including the short reads a real socket gives only
// rarely.
class ScriptedConnection : public NetworkConnection {
public:
    void setStateHandler(StateHandler handler) override { state_ = std::move(handler); }
    // Starting does nothing, so the peer sees no state change until a test calls become.
    void start(std::shared_ptr<Queue>) override {}
    void receive(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t>,
                 ReceiveCompletion completion) override {
        // A request stays pending until answer completes it. Tests read the recorded minimum to
        // learn whether the peer wants a header or a payload.
        reads.push_back({minimum, maximum, std::move(completion)});
    }
    void send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) override {
        // Head and body are joined so that a test can compare one whole frame. The completion runs
        // before send returns, so no write is ever left pending here.
        head.insert(head.end(), body.begin(), body.end());
        sent.push_back(std::move(head));
        if (completion) completion(std::nullopt);
    }
    void cancel() override { ++cancels; }
    std::optional<NetworkEndpoint> remoteEndpoint() const override { return std::nullopt; }
    std::optional<TlsMetadata> tlsMetadata() const override { return std::nullopt; }

    void become(ConnectionState::Kind kind) {
        if (state_) state_(ConnectionState{kind, std::nullopt});
    }
    // Completes the oldest read.
    void answer(std::vector<std::uint8_t> data, bool isComplete = false) {
        ASSERT_FALSE(reads.empty());
        // The request leaves the deque before its completion runs, because the completion may call
        // receive again and append to the same deque.
        auto read = std::move(reads.front());
        reads.pop_front();
        read.completion(std::move(data), isComplete, std::nullopt);
    }

    struct Read {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    std::deque<Read> reads;
    std::vector<std::vector<std::uint8_t>> sent;
    int cancels = 0;

private:
    StateHandler state_;
};

WireHeader control(std::size_t size) {
    return WireHeader(WireHeader::Kind::control, false, static_cast<std::int64_t>(size), 0, 0, VideoCodec::h264);
}

// Builds the wire form, the encoded header followed directly by the payload. The size in the
// header is not adjusted, so callers must pass one that fits.
std::vector<std::uint8_t> frame(const WireHeader& header, const std::string& payload) {
    auto encoded = header.encoded();
    std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

class PeerFramesTest : public ::testing::Test {
protected:
    // The callbacks are in place before start. The table test also calls this by hand to put a new
    // peer on a replaced connection.
    void SetUp() override {
        peer = Peer::make(connection, queue, false);
        peer->onReady = [this] { ++ready; };
        peer->onFrame = [this](const WireHeader&, std::vector<std::uint8_t> payload) {
            frames.emplace_back(payload.begin(), payload.end());
        };
        peer->onClose = [this](std::exception_ptr error) { closes.push_back(errorText(error)); };
        peer->start();
    }

    // No test in this fixture advances the queue's virtual time, so a timeout cannot interfere.
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
    std::shared_ptr<Peer> peer;
    int ready = 0;
    std::vector<std::string> frames;
    std::vector<std::string> closes;
};

TEST_F(PeerFramesTest, FramesOfTheRightSizeAreStillDroppedBeforeAuthentication) {
    // The declared size matches "early", so the missing authentication is the one reason to drop
    // it. It must not be kept and sent on ready either, which the second check of sent covers.
    peer->send(control(5), std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'y'});
    EXPECT_TRUE(connection->sent.empty());
    connection->become(ConnectionState::Kind::ready);
    ASSERT_EQ(ready, 1);
    EXPECT_TRUE(connection->sent.empty());
    peer->send(control(4), std::vector<std::uint8_t>{'l', 'a', 's', 't'});
    ASSERT_EQ(connection->sent.size(), 1U);
    EXPECT_EQ(connection->sent[0], frame(control(4), "last"));
    EXPECT_FALSE(peer->isClosed());
}

TEST_F(PeerFramesTest, ShortReadClosesWithTheTextForHowTheStreamStands) {
    struct Row {
        const char* name;
        bool inPayload;  // cut inside the payload rather than the header
        bool isComplete;
        const char* error;
    };
    for (const auto& row : {Row{"header cut, stream open", false, false, "truncated frame"},
                            Row{"header cut, stream ended", false, true, "peer disconnected"},
                            Row{"payload cut, stream open", true, false, "truncated frame"},
                            Row{"payload cut, stream ended", true, true, "peer disconnected"}}) {
        SCOPED_TRACE(row.name);
        // A closed peer is finished, so each row gets its own connection and peer, and the records
        // of the row before are cleared.
        connection = std::make_shared<ScriptedConnection>();
        closes.clear();
        frames.clear();
        SetUp();
        connection->become(ConnectionState::Kind::ready);
        ASSERT_EQ(connection->reads.size(), 1U);
        EXPECT_EQ(connection->reads.front().minimum, WireHeader::byteCount);
        auto whole = frame(control(10), "0123456789");
        if (row.inPayload) {
            // Exactly one header is answered. The peer must then ask for the 10 bytes it
            // announces, of which the next answer gives three.
            connection->answer({whole.begin(), whole.begin() + WireHeader::byteCount});
            ASSERT_EQ(connection->reads.size(), 1U);
            EXPECT_EQ(connection->reads.front().minimum, 10U);
            connection->answer({'0', '1', '2'}, row.isComplete);
        } else {
            connection->answer({whole.begin(), whole.begin() + 7}, row.isComplete);
        }
        // One close with the expected text, no partial payload delivered and no further read
        // requested.
        EXPECT_EQ(closes, (std::vector<std::string>{row.error}));
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(connection->reads.empty());
    }
}

TEST_F(PeerFramesTest, ReadyCallbackThatClosesAsksForNoFurtherRead) {
    // Replaces the peer from SetUp, so that onReady is the closing callback before start is
    // called.
    connection = std::make_shared<ScriptedConnection>();
    peer = Peer::make(connection, queue, false);
    // A raw pointer avoids a cycle: a shared_ptr captured in the peer's own callback would keep
    // the peer alive.
    auto* raw = peer.get();
    peer->onReady = [raw] { raw->close(); };
    peer->onClose = [this](std::exception_ptr error) { closes.push_back(errorText(error)); };
    peer->start();
    connection->become(ConnectionState::Kind::ready);
    EXPECT_EQ(closes, (std::vector<std::string>{""}));
    // The peer has to notice, once onReady returns, that it was closed, and not go on to request
    // the first header.
    EXPECT_TRUE(connection->reads.empty());
    EXPECT_EQ(connection->cancels, 1);
}

TEST_F(PeerFramesTest, WholeFrameIsDeliveredAndTheNextHeaderIsAskedFor) {
    connection->become(ConnectionState::Kind::ready);
    auto whole = frame(control(3), "abc");
    connection->answer({whole.begin(), whole.begin() + WireHeader::byteCount});
    connection->answer({'a', 'b', 'c'});
    EXPECT_EQ(frames, (std::vector<std::string>{"abc"}));
    // The finished payload leads to one new request, of header size again, so the loop is back at
    // its start.
    ASSERT_EQ(connection->reads.size(), 1U);
    EXPECT_EQ(connection->reads.front().minimum, WireHeader::byteCount);
    EXPECT_TRUE(closes.empty());
}

}  // namespace
}  // namespace kavri
