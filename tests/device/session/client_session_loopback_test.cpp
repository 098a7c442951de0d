#include <gtest/gtest.h>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/device/session/video_playout.hpp"
#include "tests/device/session/encoded_frames.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

using Kind = ClientLinkEvent::Kind;

// A real ClientSession against the real HostSession over loopback TLS. The host's capture is the
// fake one of the host tests, fed with frames of the real encoder; every queue, the decode lanes
// included, is a manual queue on one virtual clock.
class ClientLoopbackTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 12);
        ASSERT_EQ(frames.size(), 12u);
    }

    void TearDown() override {
        for (auto& client : clients) client->stop();
        pump();
        playouts.clear();
        clients.clear();
        pump();
        SessionTest::TearDown();
    }

    struct Client {
        std::shared_ptr<ClientSession> session;
        std::vector<ClientLinkEvent> events;
        std::vector<std::string> statuses;
        std::vector<std::uint32_t> markers;
        std::vector<std::uint64_t> videoGenerations;
        std::vector<std::string> replaced;
        std::vector<std::pair<double, std::int64_t>> stats;
        int unreachable = 0;
        std::size_t count(Kind kind) const {
            return static_cast<std::size_t>(
                std::count_if(events.begin(), events.end(), [&](const ClientLinkEvent& event) { return event.kind == kind; }));
        }
    };

    Client& client(bool displays = true) {
        auto made = std::make_unique<Client>();
        ClientSessionEnvironment environment;
        environment.queue = deviceQueue;
        environment.io = &io;
        environment.makeLaneQueue = [this] {
            lanes.push_back(std::make_shared<ManualQueue>(deviceQueue->now()));
            return lanes.back();
        };
        made->session = ClientSession::make(environment);
        auto* record = made.get();
        made->session->onLinkEvent = [record](const ClientLinkEvent& event) { record->events.push_back(event); };
        made->session->onStatus = [record](const std::string& status) { record->statuses.push_back(status); };
        made->session->onReplaced = [record](const std::string& text) { record->replaced.push_back(text); };
        made->session->onPairingUnreachable = [record] { ++record->unreachable; };
        made->session->onStats = [record](double roundTrip, std::int64_t bits) { record->stats.emplace_back(roundTrip, bits); };
        if (displays) {
            auto playout = std::make_shared<VideoPlayout>(VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0));
            playouts.push_back(playout);
            made->session->onVideo = [record, playout, this](std::shared_ptr<PixelBuffer> picture, std::uint64_t generation,
                                                             ClientSession::Acknowledge acknowledge) {
                playout->offer({picture, generation, std::move(acknowledge)}, deviceQueue->now());
                // A display refresh right away: every picture is shown.
                if (auto shown = playout->refresh(deviceQueue->now())) {
                    record->markers.push_back(markerOf(*shown->buffer).value_or(0));
                    record->videoGenerations.push_back(shown->generation);
                }
            };
        }
        clients.push_back(made->session);
        records.push_back(std::move(made));
        return *records.back();
    }

    Pairing pairing(std::vector<std::uint8_t> secret) const {
        return Pairing(randomUuid(), "Test Mac", "127.0.0.1", port, std::move(secret));
    }

    void pump() {
        turn(std::chrono::milliseconds(0));
        for (auto& lane : lanes) lane->run();
    }

    bool until(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            turn(std::chrono::milliseconds(1));
            for (auto& lane : lanes) lane->run();
        }
        return true;
    }

    // Moves every clock on, letting sockets and queues run at each step.
    void advanceAll(double seconds) {
        const double step = 0.05;
        const double target = deviceQueue->now() + seconds;
        while (deviceQueue->now() < target - 1e-9) {
            const double next = std::min(step, target - deviceQueue->now());
            hostQueue->advance(next);
            deviceQueue->advance(next);
            for (auto& lane : lanes) lane->advance(next);
            for (int round = 0; round < 4; ++round) pump();
        }
    }

    FakeCapture& capture() { return *captures.at(current); }

    // Starts the capture of the next pipeline the host made; returns once its ready arrived.
    void startCapture(Client& device) {
        ASSERT_TRUE(until([&] { return captures.size() > started && !captures[started]->calls.empty(); }));
        const auto readies = device.count(Kind::ready);
        current = started++;
        capture().start();
        ASSERT_TRUE(until([&] { return device.count(Kind::ready) > readies; }));
    }

    void feed(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) capture().calls.back().output(frames[i].payload, i == 0, frames[i].timestamp);
    }

    std::vector<EncodedFrame> frames;
    std::size_t started = 0;
    std::size_t current = 0;
    std::vector<std::shared_ptr<ManualQueue>> lanes;
    std::vector<std::shared_ptr<VideoPlayout>> playouts;
    std::vector<std::shared_ptr<ClientSession>> clients;
    std::vector<std::unique_ptr<Client>> records;
};

TEST_F(ClientLoopbackTest, StreamsDecodedVideoInOrderAndAcknowledgesEveryPicture) {
    listen();
    auto& device = client();
    device.session->connect(pairing(key));
    ASSERT_TRUE(until([&] { return !captures.empty() && !captures.back()->calls.empty(); }));
    const auto& request = capture().calls.back().request;
    EXPECT_TRUE(request.wantsHEVC);
    EXPECT_EQ(request.requestedFPS, 60);
    EXPECT_EQ(request.maximumVideoWindow, 16);
    EXPECT_FALSE(request.showsCursor);  // the hello's "cursor-v1"
    EXPECT_TRUE(request.audio);
    startCapture(device);
    ASSERT_EQ(device.events.size(), 2u);
    EXPECT_EQ(device.events[0], ClientLinkEvent::attempt(device.events[0].epoch));
    EXPECT_EQ(device.events[1], ClientLinkEvent::ready(device.events[0].epoch));
    EXPECT_EQ(device.statuses.front(), "Mac에 연결 중…");
    EXPECT_EQ(device.statuses.back(), "연결됨 · 1920×1080");

    // More frames than the window: only acknowledgements let the host go on.
    feed(0, 6);
    ASSERT_TRUE(until([&] { return device.markers.size() == 6; }));
    feed(6, 12);
    ASSERT_TRUE(until([&] { return device.markers.size() == 12; }));
    EXPECT_EQ(device.markers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(playouts.front()->shown(), 12);

    // Seconds pass with pings answered and nothing in flight: the host's watchdog stays quiet.
    advanceAll(10.0);
    EXPECT_EQ(device.count(Kind::lost), 0u);
    ASSERT_FALSE(device.stats.empty());
    EXPECT_GT(device.stats.back().first, 0.0);  // pongs measured a round trip
    EXPECT_TRUE(statuses.back().screenConnected);
    EXPECT_EQ(statuses.back().frames, 12);
}

TEST_F(ClientLoopbackTest, AHostThatClosesIsLostAtOnceAndTheNextConnectionDecodesFromSequenceZero) {
    listen();
    auto& device = client();
    device.session->connect(pairing(key));
    startCapture(device);
    feed(0, 3);
    ASSERT_TRUE(until([&] { return device.markers.size() == 3; }));
    const auto first = device.events.front().epoch;

    session->stop();
    ASSERT_TRUE(until([&] { return device.count(Kind::lost) == 1; }));
    const auto lost = std::find_if(device.events.begin(), device.events.end(),
                                   [](const ClientLinkEvent& event) { return event.kind == Kind::lost; });
    EXPECT_EQ(lost->loss, ClientLinkLoss::transport());
    EXPECT_EQ(lost->epoch, first);
    EXPECT_EQ(device.statuses.back(), "다시 연결하는 중…");

    // The host comes back before the 0.5 s retry.
    session->start(Pairing(randomUuid(), "Test Mac", "127.0.0.1", port, key));
    ASSERT_TRUE(until([&] { return lastStatus() == "연결 대기 중"; }));
    advanceAll(0.6);
    startCapture(device);
    feed(0, 4);
    ASSERT_TRUE(until([&] { return device.markers.size() == 7; }));
    EXPECT_EQ(std::vector<std::uint32_t>(device.markers.begin() + 3, device.markers.end()),
              (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_GT(device.videoGenerations.back(), first);
    // The new generation took the other lane.
    EXPECT_EQ(lanes.size(), 2u);
}

TEST_F(ClientLoopbackTest, AWrongKeyGivesTwoFailedAttemptsThenUnreachable) {
    listen();
    auto& device = client();
    device.session->connect(pairing(std::vector<std::uint8_t>(32, 0x11)));
    ASSERT_TRUE(until([&] { return device.count(Kind::attemptFailed) == 1; }));
    for (int step = 0; step < 100 && device.unreachable == 0; ++step) advanceAll(0.1);
    ASSERT_EQ(device.unreachable, 1);
    EXPECT_EQ(device.count(Kind::attemptFailed), 2u);
    EXPECT_EQ(device.count(Kind::unreachable), 1u);
    advanceAll(5.0);
    EXPECT_EQ(device.count(Kind::attempt), 2u);
}

TEST_F(ClientLoopbackTest, SilenceForSixSecondsLosesTheLinkAndTheReconnectSucceeds) {
    listen();
    auto& device = client();
    device.session->connect(pairing(key));
    startCapture(device);
    // The host stops answering while the connection stays open.
    const double silentFrom = deviceQueue->now();
    while (device.count(Kind::lost) == 0 && deviceQueue->now() - silentFrom < 8) {
        deviceQueue->advance(0.05);
        for (auto& lane : lanes) lane->advance(0.05);
        io.restart();
        io.poll();
        deviceQueue->run();
    }
    ASSERT_EQ(device.count(Kind::lost), 1u);
    const auto lost = std::find_if(device.events.begin(), device.events.end(),
                                   [](const ClientLinkEvent& event) { return event.kind == Kind::lost; });
    ASSERT_TRUE(std::holds_alternative<ClientLinkLoss::Heartbeat>(lost->loss.cause));
    const double age = std::get<ClientLinkLoss::Heartbeat>(lost->loss.cause).receiveAge;
    EXPECT_GT(age, 6.0);
    EXPECT_LE(age, 7.0);
    // The host answers again: the retry 0.5 s later is seated.
    hostQueue->advance(deviceQueue->now() - hostQueue->now());
    advanceAll(0.5);
    startCapture(device);
    EXPECT_EQ(device.count(Kind::ready), 2u);
}

TEST_F(ClientLoopbackTest, AnotherScreenDeviceReplacesTheFirstWhichStaysAway) {
    listen();
    auto& first = client();
    first.session->configureDevice(DeviceIdentity{randomUuid(), DeviceKind::iPad});
    first.session->connect(pairing(key));
    startCapture(first);
    auto& second = client();
    second.session->configureDevice(DeviceIdentity{randomUuid(), DeviceKind::iPad});
    second.session->connect(pairing(key));
    ASSERT_TRUE(until([&] { return first.replaced.size() == 1; }));
    EXPECT_EQ(first.replaced.front(), "다른 기기에서 이 Mac에 연결했어요");
    startCapture(second);
    advanceAll(3.0);
    EXPECT_EQ(first.count(Kind::attempt), 1u);
    EXPECT_EQ(first.count(Kind::lost), 0u);
}

TEST_F(ClientLoopbackTest, ASecondConnectionOfTheSameDeviceClosesTheFirstQuietly) {
    listen();
    const DeviceIdentity identity{randomUuid(), DeviceKind::iPad};
    auto& first = client();
    first.session->configureDevice(identity);
    first.session->connect(pairing(key));
    startCapture(first);
    auto& second = client();
    second.session->configureDevice(identity);
    second.session->connect(pairing(key));
    ASSERT_TRUE(until([&] { return first.count(Kind::lost) == 1; }));
    EXPECT_TRUE(first.replaced.empty());
    startCapture(second);
    EXPECT_EQ(second.count(Kind::ready), 1u);
}

}  // namespace
}  // namespace kavri::testing
