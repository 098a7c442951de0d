/*
 * Drives one host session with simulated devices on a virtual clock and checks what a device sees
 * from its hello to its end. A test seats a device by its hello, runs the queues until a condition
 * holds, then compares the controls and videos the device received, and often the session's own
 * status, logs and list of closed pipelines. Those lists grow through a test, so later steps
 * compare sizes taken earlier or wait until closures match the devices made. Tests that loop over
 * rows keep the same session and change the simulated display, encoder or permission before the
 * next hello.
 */
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/media/four_cc.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// Each expected list in the first test starts with this run of tokens. The texts are compared as
// whole strings, so the order here counts as much as the content.
const std::string baseTokens = "Trelmox;clipboard-v1;clippush-v1;gesture-v1;brightness-v1;cliphistory-v1;handoff-v1";

// The host's answer depends on what the device offered, and the whole text is compared: a token
// added, dropped or moved fails the row. An input-only device gets its answer without capture,
// while the two screen devices must wait for it.
TEST_F(SessionTest, HelloIsAnsweredWithTheExactReadyList) {
    struct Row {
        const char* name;
        std::string hello;
        bool capture;  // false: ready at the hello
        std::string ready;
        int width;
        int height;
    };
    // In the second row 1180 wide at 16:9 would be 663.75 high, and the expected height is the
    // even number below it, 662. In the third the device allows up to 3840x2160, but the answer
    // names the stream's own 1920x1080.
    std::vector<Row> rows = {
        {"input only", "input-only-v1;resolution-v3=1180x820", false,
         baseTokens + ";input-only-v1;pen-v1;mac-system-actions-v1;display-mode-v1=mirror;display-status-v1=legacy",
         1920, 1080},
        {"screen with a native size", "resolution-v3=1180x820;audio-v1", true,
         baseTokens +
             ";audio-v1;resolution-v3;resize-v1;pen-v1;mac-system-actions-v1;display-mode-v1=mirror;"
             "display-status-v1=virtual-unavailable",
         1180, 662},
        {"HEVC 4:4:4", "hevc-v1;hevc44410-v1=3840x2160@60;video-window-v1=32", true,
         baseTokens +
             ";hevc-v1;pen-v1;mac-system-actions-v1;display-mode-v1=mirror;display-status-v1=legacy;"
             "video-window-v1=32;hevc44410-v1=1920x1080@60",
         1920, 1080},
    };
    listen();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Held, capture holds "ready" back.
        runsCapture = !row.capture;
        auto& seated = helloDevice(row.hello);
        // Settling with capture held shows that "ready" really waits for capture and is not just
        // slow to arrive. Only then is capture let go.
        if (row.capture) {
            settle();
            EXPECT_TRUE(seated.received(Control::Kind::ready).empty());
            runsCapture = true;
        }
        ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
        auto ready = seated.received(Control::Kind::ready).front();
        EXPECT_EQ(ready.text, row.ready);
        EXPECT_EQ(ready.x, row.width);
        EXPECT_EQ(ready.y, row.height);
        EXPECT_EQ(ready.framesPerSecond, 60);
        EXPECT_TRUE(ready.epoch.has_value());
        seated.close();
        // Waits until the pipelines of all devices made so far have closed, so the next row's
        // hello does not meet a device that is still seated.
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == devices.size(); }));
    }
}

// Only a refusal sends the pipeline on to the next candidate: any other failure ends the search
// at the first encoder, and the device is told before any "ready".
TEST_F(SessionTest, AFailureThatIsNoRefusalEndsTheEncoderSearch) {
    StandInEncoder::Settings broken;
    broken.clock = hostQueue;
    broken.broken = true;
    StandInEncoder::install(std::move(broken));
    // The counter is static and may already hold sessions from earlier tests in this process, so
    // only the difference is compared.
    const auto attemptsBefore = SimulatedCodecs::sessionsCreated();
    listen();
    // The device offers HEVC, so several candidates stand after the first one. That makes the
    // count of one session below meaningful: the search stopped although there was more to try.
    auto& device = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPad) + ";" +
                               std::string(Capability::hevc));
    ASSERT_TRUE(runUntil([&] { return !device.received(Control::Kind::failure).empty(); }));
    EXPECT_EQ(SimulatedCodecs::sessionsCreated() - attemptsBefore, 1U);
    EXPECT_TRUE(device.received(Control::Kind::ready).empty());
    EXPECT_TRUE(device.videos().empty());
}

// The pipeline asks for HEVC 4:4:4 first, then HEVC, then H.264, each with low-latency rate
// control and then without, at the stream's size and then at its fallback; the first encoder
// the Mac gives sets the stream the device sees.
TEST_F(SessionTest, EncodersAreTriedInOrderAndTheFirstGivenSetsTheStream) {
    using Configuration = StandInEncoder::Configuration;
    // The defaulted equality lets whole lists of attempts be compared at once, so the order and
    // the number of tries are checked together with their content.
    struct Attempt {
        std::uint32_t codec;
        std::string_view profile;
        bool lowLatency;
        int width;
        bool operator==(const Attempt&) const = default;
    };
    struct Row {
        const char* name;
        int displayWidth;
        std::string hello;
        std::function<bool(const Configuration&)> refuses;
        std::vector<Attempt> tried;
        VideoCodec codec;
        int width;
        bool fullChroma;
    };
    const auto hevc = VideoCodecType::hevc;
    const auto h264 = VideoCodecType::h264;
    const auto full = ProfileLevel::hevcMain44410Auto;
    const auto main = ProfileLevel::hevcMainAuto;
    const auto high = ProfileLevel::h264HighAuto;
    const std::string fullChroma = "hevc-v1;hevc44410-v1=3840x2160@60";
    auto none = [](const Configuration&) { return false; };
    // Take "4:4:4 refused": the predicate turns down the full-chroma profile with low latency and
    // again without, then accepts the main profile at its first try, which makes three attempts.
    // With 4K refused, both H.264 tries at 3840 fail before 1920 is asked for, and the low-latency
    // try comes first again at the new size.
    std::vector<Row> rows = {
        {"4:4:4 given", 1920, fullChroma, none, {{hevc, full, true, 1920}}, VideoCodec::hevc, 1920, true},
        {"4:4:4 refused", 1920, fullChroma,
         [full](const Configuration& made) { return made.profileLevel == full; },
         {{hevc, full, true, 1920}, {hevc, full, false, 1920}, {hevc, main, true, 1920}}, VideoCodec::hevc, 1920,
         false},
        {"HEVC refused", 1920, "hevc-v1", [](const Configuration& made) { return made.codecType == VideoCodecType::hevc; },
         {{hevc, main, true, 1920}, {hevc, main, false, 1920}, {h264, high, true, 1920}}, VideoCodec::h264, 1920,
         false},
        {"low latency refused", 1920, "", [](const Configuration& made) { return made.lowLatency; },
         {{h264, high, true, 1920}, {h264, high, false, 1920}}, VideoCodec::h264, 1920, false},
        {"4K refused: the fallback size", 3840, "resolution-v2=3840x2160", [](const Configuration& made) { return made.width > 1920; },
         {{h264, high, true, 3840}, {h264, high, false, 3840}, {h264, high, true, 1920}}, VideoCodec::h264, 1920,
         false},
        {"HEVC at 4K refused: every codec at 4K before the fallback size", 3840, "hevc-v1;resolution-v2=3840x2160",
         [](const Configuration& made) { return made.width > 1920; },
         {{hevc, main, true, 3840},
          {hevc, main, false, 3840},
          {h264, high, true, 3840},
          {h264, high, false, 3840},
          {hevc, main, true, 1920}},
         VideoCodec::hevc, 1920, false},
    };
    listen();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        using Display = SimulatedDisplays::Display;
        // The height follows from the width at 16:9, so 3840 gives 2160 and 1920 gives 1080. The
        // display is changed before the hello, because the stream's size is settled from it.
        SimulatedDisplays::shared().setDisplays(
            {Display{1, Rect{{0, 0}, {double(row.displayWidth), row.displayWidth * 9.0 / 16}}}}, 1);
        // Installed anew for each row and before the hello, so this device's pipeline meets this
        // row's refusals. The attempts are compared as a whole list below, which needs a record
        // that starts empty here.
        StandInEncoder::Settings encoder;
        encoder.clock = hostQueue;
        encoder.refuses = row.refuses;
        StandInEncoder::install(std::move(encoder));
        // A fresh identity in each row keeps the device from being taken for an earlier one that
        // connects again. The separator is added only when the row offers something, since the
        // low-latency row offers nothing more.
        std::string hello = TestDevice::identity(randomUuid(), DeviceKind::iPad);
        if (!row.hello.empty()) hello += ";" + row.hello;
        auto& seated = helloDevice(hello);
        // Once a video has arrived the search is over, so the list of prepared encoders read next
        // is complete.
        ASSERT_TRUE(streamUntil([&] { return !seated.videos().empty(); }));
        std::vector<Attempt> tried;
        // An attempt keeps only a view of the profile. Mapping it to the constants above, which
        // outlive the loop, avoids a view into the loop's own element. Whatever is neither of the
        // two HEVC profiles is counted as H.264 high.
        for (const auto& made : StandInEncoder::prepared())
            tried.push_back({made.codecType, made.profileLevel == full   ? full
                                             : made.profileLevel == main ? main
                                                                         : high,
                             made.lowLatency, made.width});
        EXPECT_EQ(tried, row.tried);
        auto ready = seated.received(Control::Kind::ready).front();
        EXPECT_EQ(ready.x, row.width);
        // Each row ends at a width of 1920, so the whole-number division is exact: 1920 * 9 / 16
        // is 1080.
        EXPECT_EQ(ready.y, row.width * 9 / 16);
        // The answer names the codec that was given, not the one that was offered. In "HEVC
        // refused" the device offered hevc-v1, yet the token must be absent because H.264 was
        // chosen.
        EXPECT_EQ(CapabilityList::contains(ready.text, "hevc-v1"), row.codec == VideoCodec::hevc);
        EXPECT_EQ(CapabilityList::contains(ready.text, "hevc44410-v1=1920x1080@60"), row.fullChroma);
        EXPECT_EQ(seated.videos().front().codec(), row.codec);
        seated.close();
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == devices.size(); }));
    }
}

// Both hellos carry the same identity, so the second counts as the same device coming back. The
// first connection closes without a failure message, even though the device offered handoff-v1.
TEST_F(SessionTest, SecondConnectionOfTheSameDeviceClosesTheFirstQuietly) {
    listen();
    auto id = randomUuid();
    auto features = TestDevice::identity(id, DeviceKind::iPad) + ";input-only-v1;handoff-v1";
    auto& first = helloDevice(features);
    ASSERT_TRUE(runUntil([&] { return !first.received(Control::Kind::ready).empty(); }));
    auto& second = helloDevice(features);
    ASSERT_TRUE(runUntil([&] { return first.isClosed() && !second.received(Control::Kind::ready).empty(); }));
    EXPECT_TRUE(first.received(Control::Kind::failure).empty());
    EXPECT_FALSE(second.isClosed());
    // Exactly one pipeline has closed, the first one's. The second device's pipeline is still
    // running.
    EXPECT_EQ(closedPipelines.size(), 1U);
}

// Neither device is input-only, and their identities differ, so the newcomer takes the screen from
// the old one. Only the old device's own offer decides whether it hears why.
TEST_F(SessionTest, NewScreenDeviceEvictsTheOldOneWithAHandOffNoticeOnlyWhenOffered) {
    listen();
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        std::string features = TestDevice::identity(randomUuid(), DeviceKind::iPad);
        if (offered) features += ";handoff-v1";
        auto& old = helloDevice(features);
        ASSERT_TRUE(runUntil([&] { return !old.received(Control::Kind::ready).empty(); }));
        auto& newcomer = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPhone));
        if (offered) {
            // The notice goes first; the connection lingers until the device closes it or 1 s.
            ASSERT_TRUE(runUntil([&] { return !old.received(Control::Kind::failure).empty(); }));
            // Settling without moving the clock shows that the notice alone does not close the
            // connection. This device does not close it either, so the second that passes next is
            // what ends the wait.
            settle();
            EXPECT_FALSE(old.isClosed());
            advance(1.0);
        }
        ASSERT_TRUE(runUntil([&] { return old.isClosed(); }));
        // Read only after the close, so the list holds whatever the host sent before it let go.
        auto failures = old.received(Control::Kind::failure);
        if (offered) {
            ASSERT_EQ(failures.size(), 1U);
            EXPECT_EQ(failures[0].code, Control::replacedCode);
            EXPECT_EQ(failures[0].text, "다른 기기에서 이 Mac에 연결했어요");
        } else {
            EXPECT_TRUE(failures.empty());
        }
        EXPECT_FALSE(newcomer.isClosed());
        // The newcomer has to leave before the next pass. Otherwise it would still hold the screen
        // and the next "old" device would be replacing it.
        newcomer.close();
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == devices.size(); }));
    }
}

// An input-only device is sent no video, so any acknowledgement names a frame that is not in
// flight, and 3 is as good as another number. The fault is the same in both rows, but the code and
// text the device gets depend on whether screen recording is allowed.
TEST_F(SessionTest, AcknowledgementForAFrameNotInFlightEndsTheSession) {
    struct Row {
        bool screenRecording;
        std::uint16_t code;
        std::string text;
    };
    listen();
    for (const auto& row : {Row{true, 0, "문제가 생겨 연결을 끊었어요"},
                            Row{false, Control::screenRecordingCode, "화면 녹화를 허용하면 Mac 화면을 보낼 수 있어요"}}) {
        SCOPED_TRACE(row.code);
        // Set before the hello, so the whole session of this row runs under this permission.
        screenRecordingAllowed = row.screenRecording;
        auto& seated = helloDevice("input-only-v1");
        ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
        seated.acknowledge(3);
        ASSERT_TRUE(runUntil([&] { return seated.isClosed(); }));
        auto failures = seated.received(Control::Kind::failure);
        ASSERT_EQ(failures.size(), 1U);
        EXPECT_EQ(failures[0].code, row.code);
        EXPECT_EQ(failures[0].text, row.text);
        EXPECT_EQ(failures[0].features, "display-mode-v1=mirror;display-status-v1=legacy");
        // The host's own status shows the same text that the device was sent, and the session no
        // longer counts as connected.
        EXPECT_EQ(lastStatus(), row.text);
        EXPECT_FALSE(statuses.back().connected);
    }
}

// A streaming device that acknowledges a frame it never got, or one frame twice, breaks the
// protocol: the session ends.
TEST_F(SessionTest, AStreamingDevicesFaultyAcknowledgementEndsTheSession) {
    struct Row {
        const char* name;
        std::function<void(TestDevice&)> acknowledge;
    };
    // Adding 100 to the last sequence goes well past frames the host may have sent since. The
    // first frame was already acknowledged by the device itself, so naming it again makes the
    // second acknowledgement.
    std::vector<Row> rows = {
        {"never sent", [](TestDevice& seated) { seated.acknowledge(seated.videos().back().sequence() + 100); }},
        {"twice", [](TestDevice& seated) { seated.acknowledge(seated.videos().front().sequence()); }},
    };
    listen();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& seated = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPad));
        ASSERT_TRUE(streamUntil([&] { return seated.videos().size() >= 2; }));
        // Shows that the device's own acknowledgements were accepted and the session is healthy,
        // so the close that follows comes from the faulty one alone.
        settle();
        EXPECT_FALSE(seated.isClosed());
        row.acknowledge(seated);
        ASSERT_TRUE(runUntil([&] { return seated.isClosed(); }));
        auto failures = seated.received(Control::Kind::failure);
        ASSERT_EQ(failures.size(), 1U);
        EXPECT_EQ(failures[0].code, 0);
        EXPECT_EQ(failures[0].text, "문제가 생겨 연결을 끊었어요");
    }
}

// The device falls silent after one key press. Counted from there, the key is still held at 2 s,
// has been released once by 3 s, the session still stands at 8 s, and it ends at 9 s.
TEST_F(SessionTest, SilenceReleasesHeldInputAndThenEndsTheSession) {
    listen();
    auto& seated = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
    // The key goes down and the device sends no release, so a key-up seen later can only come from
    // the host.
    Control down(Control::Kind::key, 0, 0, 0x00, true);
    seated.send(down);
    ASSERT_TRUE(runUntil([&] { return !SimulatedEvents::shared().posted().empty(); }));
    // Counts over all events posted since the start, so a result of 1 also shows that the release
    // was not repeated.
    auto keyUps = [] {
        int count = 0;
        for (const auto& posted : SimulatedEvents::shared().posted())
            if (posted.event.type() == EventType::keyUp) ++count;
        return count;
    };
    advance(2.0);
    EXPECT_EQ(keyUps(), 0);
    advance(1.0);
    EXPECT_EQ(keyUps(), 1);
    advance(5.0);
    EXPECT_FALSE(seated.isClosed());
    EXPECT_EQ(lastStatus(), "트랙패드 연결됨");
    advance(1.0);
    ASSERT_TRUE(runUntil([&] { return seated.isClosed(); }));
    auto failures = seated.received(Control::Kind::failure);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures[0].code, 0);
    EXPECT_EQ(failures[0].text, "기기에서 응답이 없어 연결을 끊었어요");
    EXPECT_EQ(lastStatus(), "기기에서 응답이 없어 연결을 끊었어요");
}

// Video that makes no progress for 8 s ends the session at the next liveness check (one a
// second from the pipeline's start). The acknowledgement lands just before a check, then just
// after one, so the limit is held from both sides.
TEST_F(SessionTest, OutstandingVideoWithoutAcknowledgementEndsTheSessionAfterEightSeconds) {
    listen();
    // Checks fall at whole seconds from the start. Acknowledged at 0.98, the video is 8.02 s old
    // at the check at 9 and the session ends there. Acknowledged at 1.02, it is 7.98 s old at that
    // check and passes, so the end comes at 10. In both cases the session is open 7.99 s after the
    // acknowledgement and closed by 9 s.
    for (double phase : {0.98, 1.02}) {
        SCOPED_TRACE(phase);
        auto& seated = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPad));
        // Without this the device would acknowledge each frame by itself and the video would not
        // stall.
        seated.acknowledgesVideo = false;
        ASSERT_TRUE(runUntil([&] { return readied(seated); }));
        const double begun = hostQueue->now();
        // Two frames are needed: the first gets acknowledged, and the second stays outstanding to
        // keep the limit running.
        ASSERT_TRUE(streamUntil([&] { return seated.videos().size() >= 2; }));
        // Streaming may already have used up some virtual time, so only the rest of the way to the
        // chosen phase is advanced.
        advance(begun + phase - hostQueue->now());
        seated.acknowledge(seated.videos().front().sequence());
        // The pong tells that the acknowledgement has been taken, at the current virtual time.
        seated.ping();
        ASSERT_TRUE(runUntil([&] { return seated.received(Control::Kind::pong).size() == 1; }));
        const double acknowledgedAt = hostQueue->now();
        // Pings keep the device alive; only the video stalls.
        auto until = [&](double seconds) {
            // The small tolerance keeps rounding in the sums from adding one more tiny step. Steps
            // are at most half a second, which keeps the pings far closer together than the
            // silence limit, and the last step is cut to land on the target.
            while (hostQueue->now() < acknowledgedAt + seconds - 1e-9) {
                advance(std::min(0.5, acknowledgedAt + seconds - hostQueue->now()));
                seated.ping();
                settle();
            }
        };
        until(7.99);
        EXPECT_FALSE(seated.isClosed());
        until(9.0);
        ASSERT_TRUE(runUntil([&] { return seated.isClosed(); }));
        auto failures = seated.received(Control::Kind::failure);
        ASSERT_EQ(failures.size(), 1U);
        EXPECT_EQ(failures[0].text, "문제가 생겨 연결을 끊었어요");
    }
}

// Ends a session in four ways and checks the first line logged after each. The ages are exact
// because they come from the virtual clock: 9 s without a message reads 9.000000.
TEST_F(SessionTest, EveryWayOutLogsItsLine) {
    struct Row {
        const char* name;
        std::function<void(TestDevice&)> end;
        std::string hello;
        std::string line;
    };
    const std::string prefix = "com.quendrall.kavri/host-session: ";
    // Two input-only devices can sit side by side, so the last row needs two more hellos: the
    // first takes the free seat and the second pushes a device out.
    std::vector<Row> rows = {
        {"protocol fault", [](TestDevice& seated) { seated.acknowledge(9); }, "input-only-v1",
         "Host session failed: pipelineError; outstandingVideo=0; receiveAge=0.000000"},
        {"silence", [this](TestDevice&) { advance(9.0); }, "input-only-v1",
         "Host session failed: leaseExpired; outstandingVideo=0; receiveAge=9.000000"},
        {"device leaves", [](TestDevice& seated) { seated.close(); }, "input-only-v1",
         "Host transport closed; errorPresent=true"},
        {"replaced by a third device",
         [this](TestDevice&) {
             helloDevice("input-only-v1");
             helloDevice("input-only-v1");
         },
         "input-only-v1", "Host session replaced by an authenticated connection"},
    };
    listen();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& seated = helloDevice(row.hello);
        ASSERT_TRUE(runUntil([&] { return !seated.received(Control::Kind::ready).empty(); }));
        // Closures add up over the rows, so the wait looks for one more than before. The log is
        // cleared at the same point, so its first line belongs to this ending.
        auto closedBefore = closedPipelines.size();
        logs.clear();
        row.end(seated);
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() > closedBefore; }));
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.front(), prefix + row.line);
        // Stopping and listening again removes devices a row left seated, such as the two
        // newcomers of the last one.
        session->stop();
        settle();
        listen();
    }
}

// The device seated first is the primary. It sends only pings while the other sends two moves, so
// the reported count tells whose numbers are shown.
TEST_F(SessionTest, StatisticsComeFromThePrimarySeatOnly) {
    listen();
    auto& primary = helloDevice("input-only-v1");
    auto& other = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] {
        return !primary.received(Control::Kind::ready).empty() && !other.received(Control::Kind::ready).empty();
    }));
    other.send(Control(Control::Kind::move, 3, 4));
    other.send(Control(Control::Kind::move, 5, 6));
    // Messages on one connection are handled in order, so the pong proves that both moves were
    // taken before the count is looked at.
    other.ping();
    ASSERT_TRUE(runUntil([&] { return !other.received(Control::Kind::pong).empty(); }));
    primary.ping();
    other.ping();
    advance(1.0);
    EXPECT_EQ(statuses.back().inputs, 0);
    EXPECT_TRUE(statuses.back().connected);
    EXPECT_EQ(statuses.back().devices.size(), 2U);
    primary.close();
    ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == 1; }));
    // The primary's own close report no longer counts: the other device is primary now.
    EXPECT_EQ(lastStatus(), "트랙패드 연결됨");
    // The two moves were sent while this device was not yet primary, so its count was kept all
    // along and merely went unreported.
    advance(1.0);
    EXPECT_EQ(statuses.back().inputs, 2);
    other.close();
    ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == 2; }));
    EXPECT_EQ(lastStatus(), "연결 대기 중");
    EXPECT_FALSE(statuses.back().connected);
    EXPECT_TRUE(statuses.back().devices.empty());
}

}  // namespace
}  // namespace kavri::testing
