/*
 * Drives a client session by hand against transports that record what it sends and let the test
 * play the host. A test configures the session, connects, feeds controls or frames through
 * transport(), then calls run() to let queued work happen or advance() to move time on as well.
 * Results are read from the recorded controls, headers, events, statuses and acknowledgements. A
 * reconnect adds an entry to transports, and transport() then means the newest one. Table tests
 * call SetUp() again per row for a fresh session, so a row's own configuration has to come after
 * that call.
 */
#include "tests/device/session/scripted_client_session.hpp"

#include "platform/bundle/bundle.hpp"
#include "tests/support/temporary_folder.hpp"

#include <fstream>

namespace kavri {
namespace {

using testing::ClientSessionTest;
using testing::ScriptedTransport;

// The feature string is compared whole, so a token that is added, dropped or moved fails a row.
// Changing what the hello offers means changing these strings too.
TEST_F(ClientSessionTest, HelloCarriesItsExactTokensForEachConfiguration) {
    struct Row {
        const char* name;
        std::function<void(ClientSession&)> configure;
        std::string features;
        std::int64_t fps;
    };
    const std::string fixed =
        "cliphistory-v1;handoff-v1;hevc-v1;clippush-v1;audio-v1;display-windows-v1;mac-system-actions-v1;kavri-mic-v1";
    const Uuid id = randomUuid();
    const Row rows[] = {
        {"defaults", [](ClientSession&) {}, fixed + ";display-mode-v1=automatic", 60},
        {"120 fps and sizes",
         [&](ClientSession& session) {
             // Besides framesPerSecond, 120 fps brings video-window-v1=32 into the expected
             // features; the 60 fps rows have no such token.
             session.configureFrameRate(120);
             session.configureVideoSize(2560, 1440);
             session.configureNativeVideoSize(2732, 2048);
             session.configureDisplayMode(RemoteDisplayMode::extended);
             session.configureInputOnly(true);
             session.configureHEVC444(HEVC444Capability::make(2732, 2048, 120));
             session.configureDevice(DeviceIdentity{id, DeviceKind::iPad});
         },
         fixed + ";video-window-v1=32;hevc44410-v1=2732x2048@120;resolution-v2=2560x1440;resolution-v3=2732x2048;"
                 "display-mode-v1=extended;input-only-v1;" + DeviceIdentity{id, DeviceKind::iPad}.feature(),
         120},
        {"ignored sizes and rate",
         [](ClientSession& session) {
             // None of these three values is taken: the hello must equal the defaults row, at 60
             // fps and without a resolution token. 2732x2048 is accepted above, while 2733x2048 is
             // not.
             session.configureFrameRate(90);
             session.configureVideoSize(2560, 1600);
             session.configureNativeVideoSize(2733, 2048);
         },
         fixed + ";display-mode-v1=automatic", 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.configure(*session);
        session->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", 49521, std::vector<std::uint8_t>(32, 7)));
        // No transport exists until the session's queue has run, so run() has to come between
        // connect() and transport().
        run();
        transport().ready();
        run();
        const auto hellos = transport().sent(Control::Kind::hello);
        ASSERT_EQ(hellos.size(), 1u);
        EXPECT_EQ(hellos[0].features, row.features);
        EXPECT_EQ(hellos[0].framesPerSecond, row.fps);
        EXPECT_EQ(hellos[0].text, "cursor-v1");
        // The plain size fields stay 1920x1080 even in the row that configures 2560x1440 and
        // 2732x2048; those sizes travel in the resolution-v2 and resolution-v3 tokens.
        EXPECT_EQ(hellos[0].x, 1920);
        EXPECT_EQ(hellos[0].y, 1080);
        // The first heartbeat tick pings at once.
        EXPECT_EQ(transport().sent(Control::Kind::ping).size(), 1u);
    }
}

TEST_F(ClientSessionTest, VideoOutOfOrderOrBeyondTheWindowClosesTheConnection) {
    // A display that never shows what it gets: nothing is acknowledged.
    struct Unshown : ClientVideoObserver {
        // Drops the Acknowledge callback without calling it, so each frame keeps its place in the
        // receive window.
        void picture(std::shared_ptr<PixelBuffer>, std::uint64_t, VideoFrameTraceToken, Acknowledge) override {}
    };
    // The session takes its observer as a weak pointer, so the test has to own this one for as
    // long as the rows run.
    const auto unshown = std::make_shared<Unshown>();
    struct Row {
        const char* name;
        std::function<void(ScriptedTransport&)> frames;
        std::string error;
    };
    const Row rows[] = {
        {"first frame not a key frame", [](ScriptedTransport& host) { host.video(0, false); }, "Invalid video sequence"},
        {"a gap",
         [](ScriptedTransport& host) {
             host.video(0, true);
             host.video(2, false);
         },
         "Invalid video sequence"},
        {"a repeat",
         [](ScriptedTransport& host) {
             host.video(0, true);
             host.video(0, true);
         },
         "Invalid video sequence"},
        {"a seventeenth unacknowledged frame",
         [](ScriptedTransport& host) {
             // Sequences 0 to 15 fill the default window of 16; sequence 16 is the seventeenth
             // frame and closes the connection.
             for (std::uint32_t sequence = 0; sequence < 17; ++sequence) host.video(sequence, sequence == 0);
         },
         "Video receive window exceeded"},
        {"an acknowledgement from the host",
         [](ScriptedTransport& host) {
             // Goes in as a raw header, since acknowledgements normally flow from device to host
             // and host.video() builds picture frames.
             host.onFrame(WireHeader(WireHeader::Kind::acknowledgement, false, 0, 0, 0, VideoCodec::h264), {});
         },
         "Invalid video sequence"},
        {"a window the device did not offer",
         [](ScriptedTransport& host) {
             // At the default 60 fps the hello offers no video-window-v1, so a ready that selects
             // a window of 32 is refused, although the token itself is well formed.
             Control ready(Control::Kind::ready, 1920, 1080, 0, false, "video-window-v1=32");
             host.host(ready);
         },
         "Host selected an unsupported video window"},
        {"an unexpected control",
         [](ScriptedTransport& host) {
             Control select(Control::Kind::history, 0, 0, 1);
             select.inputSequence = 7;
             host.host(select);
         },
         "Unexpected host control"},
        {"an unnegotiated microphone", [](ScriptedTransport& host) { host.host(Control(Control::Kind::microphone)); },
         "Unnegotiated microphone request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        session->setVideoObserver({});
        session->setVideoObserver(unshown);
        connect();
        row.frames(transport());
        run();
        EXPECT_TRUE(transport().closed);
        EXPECT_EQ(transport().closeError, row.error);
        // Stops the test before back() is called on an empty vector.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, ClientLinkEvent::Kind::lost);
        // Even the rows that break a control rule, such as the microphone one, are reported as a
        // video loss.
        EXPECT_EQ(events.back().loss, ClientLinkLoss::video());
    }
}

TEST_F(ClientSessionTest, EachPictureIsAcknowledgedOnceAndOnlyInItsGeneration) {
    connect();
    // Sixteen frames are exactly what the window holds. The fixture's observer stores the
    // callbacks without calling them, so nothing is acknowledged yet.
    for (std::uint32_t sequence = 0; sequence < 16; ++sequence) transport().video(sequence, sequence == 0);
    run();
    ASSERT_EQ(acknowledgements.size(), 16u);
    acknowledgements[0]();
    // Calling the same callback twice must send one acknowledgement; a second one would tell the
    // host of room that is not there.
    acknowledgements[0]();
    run();
    EXPECT_EQ(transport().acknowledged(), std::vector<std::uint32_t>{0});
    // One acknowledgement makes room for exactly one more frame.
    transport().video(16, false);
    run();
    EXPECT_FALSE(transport().closed);
    // Frames 1 to 16 are still unacknowledged here, which is a full window again, so sequence 17
    // is one too many.
    transport().video(17, false);
    run();
    EXPECT_EQ(transport().closeError, "Video receive window exceeded");

    // The reconnect after a lost link comes a little later than 0.4 s, so 0.6 s is enough for the
    // second transport.
    advance(0.6);
    ASSERT_EQ(transports.size(), 2u);
    auto& old = *transports.front();
    const auto before = old.headers.size();
    // This callback was not used before, so only its generation can make it void. It must write
    // neither to the closed transport nor to the new one, whose sequences start over.
    acknowledgements[1]();
    run();
    EXPECT_EQ(old.headers.size(), before);
    EXPECT_TRUE(transport().headers.empty());
}

TEST_F(ClientSessionTest, WithoutADisplayEveryPictureCountsAsShownOnceDecoded) {
    // Hears the stream's rate and size; its pictures take the observer's own default.
    struct SizeOnly : ClientVideoObserver {
        // Overrides the rate and size reports but not picture(), so the base class decides what
        // happens to a picture; the test shows that it acknowledges it.
        void frameRate(int framesPerSecond) override { rates.push_back(framesPerSecond); }
        void videoSize(int width, int height, std::uint64_t) override { sizes.emplace_back(width, height); }
        std::vector<int> rates;
        std::vector<std::pair<int, int>> sizes;
    };
    const auto sizeOnly = std::make_shared<SizeOnly>();
    for (const bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "an observer without pictures" : "no observer");
        SetUp();
        session->setVideoObserver(observed ? std::weak_ptr<ClientVideoObserver>(sizeOnly)
                                           : std::weak_ptr<ClientVideoObserver>());
        connect();
        for (std::uint32_t sequence = 0; sequence < 3; ++sequence) transport().video(sequence, sequence == 0);
        run();
        EXPECT_EQ(transport().acknowledged(), (std::vector<std::uint32_t>{0, 1, 2}));
        // Stays empty because the fixture's recording observer has been replaced; were it still
        // attached, three callbacks would be waiting here.
        EXPECT_TRUE(acknowledgements.empty());
    }
    // One entry each, because sizeOnly is attached in the second pass alone and the stream's rate
    // and size are reported once, not per frame.
    EXPECT_EQ(sizeOnly->rates, std::vector<int>{60});
    EXPECT_EQ(sizeOnly->sizes, (std::vector<std::pair<int, int>>{{1920, 1080}}));
}

TEST_F(ClientSessionTest, LossCausesAndReconnectDelays) {
    // A failure notice names the cause of a close within 2 s only.
    connect();
    Control failure(Control::Kind::failure, 0, 0, Control::screenRecordingCode, false, "x");
    transport().host(failure);
    // One second lies inside the 2 s limit, so the close that follows is blamed on the host's
    // notice, as loss host(4).
    advance(1.0);
    transport().hostCloses();
    run();
    // Epoch and age are copied from the event itself, so the comparison really checks its kind and
    // its loss.
    EXPECT_EQ(events.back(), ClientLinkEvent::lost(events.back().epoch, ClientLinkLoss::host(4), events.back().sessionAge));
    // The screen-recording blocker replaces the reconnect and attempt texts.
    EXPECT_EQ(statuses.back(), "Mac에서 문제가 생겼어요");
    // Brackets the reconnect delay: nothing new 0.4 s after the close, a second transport by 0.6
    // s.
    advance(0.4);
    EXPECT_EQ(transports.size(), 1u);
    advance(0.2);
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_EQ(statuses.back(), "Mac에서 문제가 생겼어요");

    transport().ready();
    Control ready(Control::Kind::ready, 1920, 1080, 0, false, "Trelmox");
    transport().host(ready);
    run();
    transport().host(failure);
    // Three seconds is past the 2 s limit, so the same notice no longer counts and the close is a
    // plain transport loss.
    advance(3.0);
    transport().hostCloses();
    run();
    EXPECT_EQ(events.back().loss, ClientLinkLoss::transport());
    EXPECT_GE(events.back().sessionAge, 0.0);

    // A host that never answers the hello: attemptFailed after 6 s, retried 1.5 s later, never
    // unreachable because the transport had become ready.
    advance(0.6);
    transport().ready();
    run();
    const auto attempts = transports.size();
    // The attempt fails at 6 s and its retry is due at 7.5 s. At 7 s the failure is known but no
    // transport has been added; the 1.6 s below reach 8.6 s, past the retry.
    advance(7.0);
    EXPECT_EQ(events.back().kind, ClientLinkEvent::Kind::attemptFailed);
    EXPECT_EQ(transports.size(), attempts);
    advance(1.6);
    EXPECT_EQ(transports.size(), attempts + 1);
}

TEST_F(ClientSessionTest, ReplacedDeviceStaysAwayUntilConnectAndSuspendedSessionsWait) {
    connect();
    transport().host(Control(Control::Kind::failure, 0, 0, Control::replacedCode, false, "anything"));
    run();
    // The shown text is the device's own; the "anything" the host sent is not passed on.
    EXPECT_EQ(replacedTexts, std::vector<std::string>{"다른 기기에서 이 Mac에 연결했어요"});
    session->resume(std::nullopt);
    // Longer than both the reconnect delay after a loss and the 1.5 s retry, so a retry that was
    // merely late would have shown up.
    advance(3.0);
    EXPECT_EQ(transports.size(), 1u);

    session->suspend();
    // An explicit connect ends the replaced state, but while the session is suspended it opens
    // nothing. The resume() below then opens the transport, which the earlier resume() did not do.
    session->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", 49521, std::vector<std::uint8_t>(32, 7)));
    run();
    EXPECT_EQ(transports.size(), 1u);
    session->resume(std::nullopt);
    run();
    EXPECT_EQ(transports.size(), 2u);
    EXPECT_EQ(statuses.back(), "Mac에 연결 중…");
}

TEST_F(ClientSessionTest, FailureNoticesMapToTheDevicesOwnTexts) {
    const testing::TemporaryFolder bundleFolder{"kavri-session-bundle"};
    std::filesystem::create_directories(bundleFolder.path() / "Contents/Resources");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the bundle is used to look anything up.
    std::ofstream(bundleFolder.path() / "Contents/Resources/Localizable.en.json")
        << R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": "Allow Accessibility access on Mac to control it."})";
    const FolderBundle bundle(bundleFolder.path());
    // Holds the bundle by reference, so the bundle has to outlive the calls to failureStatus()
    // below.
    const auto spellings = [&](std::string_view key) { return ClientSession::spellingsIn(bundle, key); };
    struct Row {
        std::uint16_t code;
        std::string text;
        std::string shown;
    };
    // Code 1 gives a fixed text whatever was sent. With code 2 the English sentence is found
    // through the bundle's table and turned back into its Korean key; code 0 carries that key
    // itself. Code 4 yields the general text even though it came with a full sentence, and so does
    // code 5 with an empty one.
    const Row rows[] = {
        {1, "anything", "다른 기기에서 이 Mac에 연결했어요"},
        {2, "Allow Accessibility access on Mac to control it.", "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다."},
        {0, "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.", "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다."},
        {3, "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요", "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요"},
        {4, "화면 녹화를 허용하면 Mac 화면을 보낼 수 있어요", "Mac에서 문제가 생겼어요"},
        {5, "", "Mac에서 문제가 생겼어요"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ClientSession::failureStatus(row.code, row.text, spellings), row.shown);
    }
}

TEST_F(ClientSessionTest, PongsMeasureTheRoundTripAndEightUnansweredPingsStopRecording) {
    const auto& trips = connection->roundTrips;
    connect();
    unansweredSeconds(10);
    // Unanswered pings raise the round trip each second.
    ASSERT_GE(trips.size(), 3u);
    EXPECT_GT(trips.back().first, trips[1].first);
    transport().host(Control(Control::Kind::pong));
    run();
    // One ping at the first tick and one for each of the ten seconds; the pong itself triggers no
    // further ping.
    EXPECT_EQ(transport().sent(Control::Kind::ping).size(), 11u);
}

TEST_F(ClientSessionTest, AtMostEightUnansweredPingsAreRemembered) {
    const auto& trips = connection->roundTrips;
    connect();
    // Pings at 0 s (the first tick) and every second after; the ones from 8 s on are sent but
    // not remembered.
    unansweredSeconds(10);
    EXPECT_EQ(transport().sent(Control::Kind::ping).size(), 11u);
    // Nine pongs at 10 s: the eighth answers the ping of 7 s, the ninth finds none.
    for (int pong = 0; pong < 9; ++pong) transport().host(Control(Control::Kind::pong));
    advance(1.0);
    ASSERT_FALSE(trips.empty());
    // Eight pings are remembered, those of 0 s to 7 s, and pongs use them up oldest first: 10 s -
    // 7 s = 3.0 s.
    EXPECT_NEAR(trips.back().first, 3.0, 1e-6);

    // Remembering starts again: the tick at 11 s is answered by the next pong.
    advance(0.5);
    // The time is now 11.5 s, so the ping of 11 s has a round trip of 0.5 s. Had the pings from 8
    // s on been remembered, this pong would have matched one of those instead.
    transport().host(Control(Control::Kind::pong));
    advance(0.5);
    EXPECT_NEAR(trips.back().first, 0.5, 1e-6);
}

TEST_F(ClientSessionTest, ANewNativeSizeResizesALiveStreamOrReconnects) {
    struct Row {
        const char* name;
        std::function<void()> before;
        std::size_t transports;  // after the change
        std::size_t resizes;     // sent over the first transport
        std::string closeError;  // of the first transport
    };
    // The row functions run after SetUp(), so transport() and session inside them refer to that
    // row's own objects.
    const Row rows[] = {
        {"the host resizes", [this] { connect("resize-v1"); }, 1, 1, ""},
        {"the host cannot resize", [this] { connect("Trelmox"); }, 2, 0, ""},
        {"the link is down",
         [this] {
             connect("resize-v1");
             // Only run() follows, with no time passing, so the second transport shows that a new
             // size reconnects at once instead of waiting out the delay.
             transport().hostCloses();
             run();
         },
         2, 0, ""},
        {"the resize cannot be sent",
         [this] {
             connect("resize-v1");
             // A refused display control is not counted as sent and closes the transport. The
             // count stays at 1 because no time passes for the reconnect.
             transport().refused = Control::Kind::display;
         },
         1, 0, "send refused"},
        {"not connected", [] {}, 0, 0, ""},
        {"stopped",
         [this] {
             connect("resize-v1");
             session->stop();
             run();
         },
         1, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.before();
        session->configureNativeVideoSize(2732, 2048);
        run();
        EXPECT_EQ(transports.size(), row.transports);
        // The unconnected row has no first transport, and front() on an empty vector would be
        // undefined.
        if (transports.empty()) continue;
        auto& first = *transports.front();
        const auto resizes = first.sent(Control::Kind::display);
        ASSERT_EQ(resizes.size(), row.resizes);
        if (row.resizes > 0) {
            EXPECT_EQ(resizes[0].x, 2732);
            EXPECT_EQ(resizes[0].y, 2048);
            EXPECT_EQ(resizes[0].code, Control::resizeCode);
            EXPECT_FALSE(first.closed);
            // The same size again sends nothing more.
            session->configureNativeVideoSize(2732, 2048);
            run();
            EXPECT_EQ(first.sent(Control::Kind::display).size(), 1u);
        }
        // Rows with an empty closeError make no statement about how the first transport ended, so
        // nothing is compared for them.
        if (!row.closeError.empty()) {
            EXPECT_EQ(first.closeError, row.closeError);
        }
        // A new connection asks for the new size in its hello.
        if (row.transports == 2) {
            transport().ready();
            run();
            EXPECT_NE(lastHello().find(";resolution-v3=2732x2048;"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kavri
