#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/display/display_system.hpp"
#include "platform/media/four_cc.hpp"
#include "tests/device/session/client_loopback_fixture.hpp"

namespace kavri::testing {
namespace {

using Kind = ClientLinkEvent::Kind;

// The device always offers HEVC; a Mac without an HEVC hardware encoder streams H.264 instead.
TEST_F(ClientLoopbackTest, StreamsThePipelinesOwnCaptureInOrderAndAcknowledgesEveryPicture) {
    struct Row {
        const char* name;
        bool hevcEncoder;
        VideoCodec codec;
    };
    listen();
    for (const Row& row : {Row{"hevc", true, VideoCodec::hevc}, Row{"h264 without an hevc encoder", false, VideoCodec::h264}}) {
        SCOPED_TRACE(row.name);
        SimulatedCodecs::setHardwareEncoderMissing(VideoCodecType::hevc, !row.hevcEncoder);
        SimulatedScreen::shared().setStill(false);
        auto& device = client();
        const Uuid id = randomUuid();
        device.session->configureDevice(DeviceIdentity{id, DeviceKind::iPad});
        device.session->connect(pairing(key));
        stream(device, 30);
        ASSERT_EQ(device.connections.size(), 1u);
        const auto& traffic = device.last();

        const auto hellos = Client::of(traffic.controlsOut, Control::Kind::hello);
        ASSERT_EQ(hellos.size(), 1u);
        EXPECT_EQ(hellos[0].x, 1920);
        EXPECT_EQ(hellos[0].y, 1080);
        EXPECT_EQ(hellos[0].text, "cursor-v1");
        EXPECT_EQ(hellos[0].framesPerSecond, std::optional<std::int64_t>(60));
        EXPECT_EQ(hellos[0].features,
                  std::optional<std::string>("cliphistory-v1;handoff-v1;hevc-v1;clippush-v1;audio-v1;display-windows-v1;"
                                             "mac-system-actions-v1;kavri-mic-v1;resolution-v3=640x360;"
                                             "display-mode-v1=automatic;device-v1=" + uuidText(id) + ",iPad"));
        const auto readies = Client::of(traffic.controlsIn, Control::Kind::ready);
        ASSERT_FALSE(readies.empty());
        EXPECT_EQ(readies[0].x, 640);
        EXPECT_EQ(readies[0].y, 360);
        const std::string list = ";" + readies[0].text + ";";
        EXPECT_EQ(list.find(";hevc-v1;") != std::string::npos, row.codec == VideoCodec::hevc);
        EXPECT_EQ(device.statuses.front(), "Mac에 연결 중…");
        EXPECT_EQ(device.statuses.back(), "연결됨 · 640×360");
        ASSERT_GE(device.events.size(), 2u);
        EXPECT_EQ(device.events[0], ClientLinkEvent::attempt(device.events[0].epoch));
        EXPECT_EQ(device.events[1], ClientLinkEvent::ready(device.events[0].epoch));

        // From sequence 0, one key frame at the start, each picture a later capture than the last.
        ASSERT_GE(traffic.videos.size(), 30u);
        for (std::size_t i = 0; i < traffic.videos.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(traffic.videos[i].sequence(), i);
            EXPECT_EQ(traffic.videos[i].keyframe(), i == 0);
            EXPECT_EQ(traffic.videos[i].codec(), row.codec);
        }
        // The key frame comes at the starting bit rate, which can leave its marker unreadable.
        for (std::size_t i = 0; i < device.markers.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == 0 && device.markers[0] == 0) continue;
            EXPECT_GT(device.markers[i], i == 0 ? 0u : device.markers[i - 1]);
        }

        // The screen stands still: the host stops sending, every frame is acknowledged once, in
        // order, and the host's window empties; pings go on and are answered; nothing ends.
        SimulatedScreen::shared().setStill(true);
        advanceAll(10.0);
        ASSERT_TRUE(quiesce(device));
        settle();
        EXPECT_EQ(device.markers.size(), traffic.videos.size());
        ASSERT_EQ(traffic.acknowledgements.size(), traffic.videos.size());
        for (std::size_t i = 0; i < traffic.acknowledgements.size(); ++i) EXPECT_EQ(traffic.acknowledgements[i], i);
        EXPECT_EQ(statuses.back().videoDiagnostics.inFlight, 0);
        EXPECT_EQ(statuses.back().frames, static_cast<std::int64_t>(traffic.videos.size()));
        EXPECT_TRUE(statuses.back().screenConnected);
        EXPECT_EQ(device.count(Kind::lost), 0u);
        // Without virtual time passing no ping goes out, and every one sent is answered.
        const auto pings = Client::of(traffic.controlsOut, Control::Kind::ping).size();
        EXPECT_GE(pings, 9u);
        EXPECT_TRUE(until([&] { return Client::of(device.last().controlsIn, Control::Kind::pong).size() == pings; }));
        ASSERT_FALSE(device.stats.empty());
        EXPECT_GT(device.stats.back().first, 0.0);

        device.session->stop();
        ASSERT_TRUE(until([&] { return lastStatus() == "연결 대기 중"; }));
        settle();
    }
}

// Input leaves the device in order and reaches the Mac's event stream in that order; the
// host's cursor reports then carry the number of the last move it applied.
TEST_F(ClientLoopbackTest, ScriptedInputArrivesInOrderAndCursorReportsCarryTheLastMove) {
    listen();
    const auto bounds = DisplaySystem::current().displayBounds(DisplaySystem::current().mainDisplayID());
    const Point start = bounds.center();
    SimulatedEvents::shared().setPointer(start);
    auto& device = client();
    device.session->configureDevice(DeviceIdentity{randomUuid(), DeviceKind::iPad});
    device.session->connect(pairing(key));
    stream(device);
    ASSERT_FALSE(device.cursors.empty());
    SimulatedEvents::shared().clearPosted();

    auto move = [](double x, double y, std::uint64_t number) {
        Control control(Control::Kind::move, x, y);
        control.inputSequence = number;
        return control;
    };
    const std::vector<Control> script{
        move(12, -4, 1),
        move(3, 5, 2),
        Control(Control::Kind::button, 0, 0, 0, true),
        Control(Control::Kind::button, 0, 0, 0, false),
        Control(Control::Kind::key, 0, 0, 4, true),
        Control(Control::Kind::key, 0, 0, 4, false),
        Control(Control::Kind::text, 0, 0, 0, false, "ok"),
        move(-20, 0, 3),
    };
    for (const auto& control : script) device.session->send(control);
    ASSERT_TRUE(streamUntil([&] { return device.cursors.back().inputSequence == 3u; }))
        << "last report's move " << device.cursors.back().inputSequence.value_or(0) << ", posted "
        << SimulatedEvents::shared().posted().size();

    struct Seen {
        std::uint32_t type;
        Point location;
        std::uint16_t key;
    };
    std::vector<Seen> seen;
    std::u16string typed;
    for (const auto& posted : SimulatedEvents::shared().posted()) {
        const auto& event = posted.event;
        if (event.type() == EventType::keyDown && !event.unicodeString().empty() && event.keyCode() != 4) {
            typed.append(event.unicodeString().begin(), event.unicodeString().end());
            continue;
        }
        if (event.type() == EventType::keyUp && !event.unicodeString().empty() && event.keyCode() != 4) continue;
        seen.push_back({event.type(), event.location(), event.keyCode()});
    }
    const Point first{start.x + 12, start.y - 4};
    const Point second{first.x + 3, first.y + 5};
    const std::vector<std::uint32_t> types{EventType::mouseMoved, EventType::mouseMoved, EventType::leftMouseDown,
                                           EventType::leftMouseUp, EventType::keyDown, EventType::keyUp,
                                           EventType::mouseMoved};
    ASSERT_EQ(seen.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].type, types[i]);
    }
    EXPECT_EQ(seen[0].location, first);
    EXPECT_EQ(seen[1].location, second);
    EXPECT_EQ(seen[2].location, second);
    EXPECT_EQ(seen[4].key, 4);
    EXPECT_EQ(seen[5].key, 4);
    EXPECT_EQ(seen[6].location, (Point{second.x - 20, second.y}));
    EXPECT_EQ(typed, u"ok");

    // Reports only grow with the moves, and the last one names the last move.
    std::uint64_t previous = 0;
    for (const auto& cursor : device.cursors) {
        ASSERT_TRUE(cursor.inputSequence);
        EXPECT_GE(*cursor.inputSequence, previous);
        previous = *cursor.inputSequence;
    }
    // The next status snapshot counts every message applied.
    advanceAll(1.1);
    settle();
    EXPECT_EQ(statuses.back().inputs, static_cast<std::int64_t>(script.size()));
}

TEST_F(ClientLoopbackTest, AHostThatClosesIsLostAtOnceAndTheNextConnectionDecodesFromSequenceZero) {
    listen();
    auto& device = client();
    device.session->connect(pairing(key));
    stream(device);
    const auto first = device.events.front().epoch;
    const auto before = device.markers.size();

    session->stop();
    // No virtual time passes: the close is the loss.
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
    stream(device, 4);
    ASSERT_EQ(device.connections.size(), 2u);
    const auto& again = device.last();
    ASSERT_GE(again.videos.size(), 4u);
    EXPECT_EQ(again.videos[0].sequence(), 0u);
    EXPECT_TRUE(again.videos[0].keyframe());
    EXPECT_EQ(again.videos[1].sequence(), 1u);
    EXPECT_FALSE(again.videos[1].keyframe());
    EXPECT_EQ(again.acknowledgements.front(), 0u);
    EXPECT_GT(device.videoGenerations.back(), first);
    // The new capture counts its pictures from the start again; a picture of the old connection
    // can still be shown after the stop.
    std::vector<std::uint32_t> shown;
    for (std::size_t i = before; i < device.markers.size(); ++i)
        if (device.videoGenerations[i] == device.videoGenerations.back()) shown.push_back(device.markers[i]);
    ASSERT_GE(shown.size(), 4u);
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
    // The new generation took the other lane.
    EXPECT_EQ(lanes.size(), 2u);
}

// Two attempts in a row that end before the transport is ready, and the session gives up:
// with a key the host refuses, or after a loss when the host stays down.
TEST_F(ClientLoopbackTest, TwoFailedAttemptsInARowEndInUnreachable) {
    struct Row {
        const char* name;
        bool wrongKey;
        std::size_t attempts;
    };
    listen();
    for (const Row& row : {Row{"a wrong key", true, 2}, Row{"a host that stays down", false, 3}}) {
        SCOPED_TRACE(row.name);
        auto& device = client();
        device.session->connect(pairing(row.wrongKey ? std::vector<std::uint8_t>(32, 0x11) : key));
        if (!row.wrongKey) {
            stream(device);
            session->stop();
            ASSERT_TRUE(until([&] { return device.count(Kind::lost) == 1; }));
        }
        // Each refused attempt is heard over the sockets, so real time passes at each step too.
        for (int step = 0; step < 100 && device.count(Kind::unreachable) == 0; ++step) {
            advanceAll(0.1);
            turn(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(device.count(Kind::unreachable), 1) << device.count(Kind::attempt) << " attempts, " << device.count(Kind::attemptFailed)
                                         << " failed, " << device.count(Kind::ready) << " ready, " << device.count(Kind::lost) << " lost";
        EXPECT_EQ(device.count(Kind::attemptFailed), 2u);
        EXPECT_EQ(device.count(Kind::unreachable), 1u);
        advanceAll(5.0);
        EXPECT_EQ(device.count(Kind::attempt), row.attempts);
    }
}

TEST_F(ClientLoopbackTest, SilenceForSixSecondsLosesTheLinkAndTheReconnectSucceeds) {
    listen();
    auto& device = client();
    device.session->connect(pairing(key));
    stream(device);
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
    // The first heartbeat tick after 6 s of silence.
    const double age = std::get<ClientLinkLoss::Heartbeat>(lost->loss.cause).receiveAge;
    EXPECT_GT(age, 6.0);
    EXPECT_LE(age, 7.0);
    // The host answers again: the retry 0.5 s later is seated.
    hostQueue->advance(deviceQueue->now() - hostQueue->now());
    advanceAll(0.5);
    stream(device);
    EXPECT_EQ(device.count(Kind::ready), 2u);
    EXPECT_TRUE(device.last().videos.front().keyframe());
}

TEST_F(ClientLoopbackTest, AnotherScreenDeviceReplacesTheFirstWhichStaysAway) {
    listen();
    auto& first = client();
    first.session->configureDevice(DeviceIdentity{randomUuid(), DeviceKind::iPad});
    first.session->connect(pairing(key));
    stream(first);
    auto& second = client();
    second.session->configureDevice(DeviceIdentity{randomUuid(), DeviceKind::iPad});
    second.session->connect(pairing(key));
    ASSERT_TRUE(until([&] { return first.replaced.size() == 1; }));
    const auto failures = Client::of(first.last().controlsIn, Control::Kind::failure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, Control::replacedCode);
    EXPECT_EQ(first.replaced.front(), "다른 기기에서 이 Mac에 연결했어요");
    stream(second);
    advanceAll(3.0);
    EXPECT_EQ(first.count(Kind::attempt), 1u);
    EXPECT_EQ(first.count(Kind::lost), 0u);
    EXPECT_EQ(first.connections.size(), 1u);
}

TEST_F(ClientLoopbackTest, ASecondConnectionOfTheSameDeviceClosesTheFirstQuietly) {
    listen();
    const DeviceIdentity identity{randomUuid(), DeviceKind::iPad};
    auto& first = client();
    first.session->configureDevice(identity);
    first.session->connect(pairing(key));
    stream(first);
    auto& second = client();
    second.session->configureDevice(identity);
    second.session->connect(pairing(key));
    ASSERT_TRUE(until([&] { return first.count(Kind::lost) == 1; }));
    EXPECT_TRUE(first.replaced.empty());
    EXPECT_TRUE(Client::of(first.last().controlsIn, Control::Kind::failure).empty());
    // One device has one session: the stale one does not come back to take the seat again.
    first.session->stop();
    stream(second);
    EXPECT_EQ(second.count(Kind::ready), 1u);
}

}  // namespace
}  // namespace kavri::testing
