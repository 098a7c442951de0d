/*
 * Drives a HostPipeline directly through control(), with no network and no real screen, and checks
 * what it refuses, sends and reports. The fixture puts a Peer on a recording connection and hands
 * that peer to a new pipeline; the tests then read the errors control() throws, the frames the
 * connection kept, and the simulated screen and encoder. Nothing moves by itself: queued work runs
 * when a test runs or advances one of two manual queues, so a test can stop between a request and
 * its completion. The simulated screen, encoder, events and displays are shared by the whole
 * process, so they are reset between tests.
 */
#include <gtest/gtest.h>

#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/host/host_pipeline_errors.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/input/mac_system_actions.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/wire_header.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "platform/capture/simulated_capture_stream.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "platform/display/display_system.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/events/simulated_events.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// The pipeline's connection as the test holds it: ready at once, it keeps every frame its peer
// writes and answers no read.
class RecordingConnection : public NetworkConnection {
public:
    // Only stored here. No state is reported until becomeReady() is called, and a report made
    // before a handler is set is dropped.
    void setStateHandler(StateHandler handler) override { state_ = std::move(handler); }
    void start(std::shared_ptr<Queue>) override {}
    void receive(std::size_t, std::size_t, std::vector<std::uint8_t>, ReceiveCompletion) override {}
    // Joins head and body into one stored frame, so that controls() can decode an entry from its
    // first byte. The completion runs inside the call and without an error, so a sender that waits
    // for it before its next write is not held up.
    void send(std::vector<std::uint8_t> head, std::vector<std::uint8_t> body, SendCompletion completion) override {
        head.insert(head.end(), body.begin(), body.end());
        sent_.push_back(std::move(head));
        if (completion) completion(std::nullopt);
    }
    void cancel() override {}
    std::optional<NetworkEndpoint> remoteEndpoint() const override { return std::nullopt; }
    std::optional<TlsMetadata> tlsMetadata() const override { return std::nullopt; }

    void becomeReady() {
        if (state_) state_(ConnectionState{ConnectionState::Kind::ready, std::nullopt});
    }
    // The control messages of `kind` that went out, in order.
    std::vector<Control> controls(Control::Kind kind) const {
        std::vector<Control> found;
        for (const auto& frame : sent_) {
            std::span<const std::uint8_t> bytes(frame);
            // Counts on each stored frame starting with a full header: first() is undefined on a
            // shorter span, and a payload sent apart from its header would be read as a header
            // here.
            auto header = WireHeader::decode(bytes.first(WireHeader::byteCount));
            // Frames of another kind are passed over before their payload could be decoded as a
            // control message.
            if (header.kind() != WireHeader::Kind::control) continue;
            auto control = Control::decode(bytes.subspan(WireHeader::byteCount));
            if (control.kind == kind) found.push_back(std::move(control));
        }
        return found;
    }

private:
    StateHandler state_;
    std::vector<std::vector<std::uint8_t>> sent_;
};

// A pipeline on a connection that records what goes out, so dispatch is seen through what
// control() throws and what the device is sent. Capture of the simulated screen starts on a
// queue of its own, which the test runs; the stand-in encoder runs on the pipeline's clock.
class PipelineDispatchTest : public ::testing::Test {
protected:
    // The encoder is installed before any pipeline exists, because the hello of a screen device
    // prepares an encoder inside control() itself, before a queue has run.
    void SetUp() override {
        SimulatedScreen::shared().reset();
        SimulatedScreen::shared().setPlainPictures(true);
        StandInEncoder::Settings encoder;
        encoder.clock = queue;
        StandInEncoder::install(std::move(encoder));
    }

    // Builds a pipeline whose roles all share `queue`, except capture. Running `queue` therefore
    // carries on everything but the start of the screen stream, which a test can hold back.
    // begin() is not called here; the tests that follow the pipeline's timers call it themselves.
    std::shared_ptr<HostPipeline> makePipeline(std::weak_ptr<HostPipelineObserver> observer = {}) {
        HostSessionEnvironment environment;
        environment.queue = queue;
        environment.main = queue;
        environment.background = queue;
        environment.userInitiated = queue;
        environment.encoderCleanup = queue;
        environment.capture = captureQueue;
        // Granted for every pipeline made here. FailureCodesAndTexts tries both answers by passing
        // its own function to failure().
        environment.screenRecordingPermitted = [] { return true; };
        connection = std::make_shared<RecordingConnection>();
        peer = Peer::make(connection, queue, false);
        // The peer starts before the connection reports ready, since becomeReady() reaches only a
        // handler that is already installed.
        peer->start();
        connection->becomeReady();
        HostPipeline::Setup setup;
        setup.peer = peer;
        setup.environment = std::make_shared<const HostSessionEnvironment>(std::move(environment));
        setup.input = std::make_unique<InputSink>();
        setup.systemActions = std::make_unique<MacSystemActions>(*queue, *queue, *queue);
        setup.encoderCleanup = HostEncoderCleanup::make(2, queue);
        setup.history = std::make_shared<MacClipboardHistory>(queue, nullptr);
        setup.displayProvider = provider;
        setup.observer = std::move(observer);
        return std::make_shared<HostPipeline>(std::move(setup));
    }

    // A hello carrying 1920 and 1080. An empty string leaves `features` unset instead of setting
    // an empty list, which is how the tests stand for a device that sends no list.
    static Control hello(const std::string& features) {
        Control message(Control::Kind::hello, 1920, 1080);
        if (!features.empty()) message.features = features;
        return message;
    }

    void TearDown() override {
        // Work left by closed pipelines runs first, while the encoder and the simulated screen it
        // was started with are still in place. Resetting them before that would let old work touch
        // the state of the next test.
        queue->run();
        captureQueue->run();
        StandInEncoder::remove();
        SimulatedScreen::shared().reset();
        SimulatedEvents::shared().reset();
        SimulatedDisplays::shared().reset();
    }

    // Runs the pipeline's queue and capture's until neither has work due.
    void runQueues() {
        // The sum calls run() on both queues in each round, where || could skip one. That matters
        // because work on one queue can post to the other, so the loop may end only after a round
        // in which neither ran anything.
        while (queue->run() + captureQueue->run() > 0) {
        }
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> captureQueue = std::make_shared<ManualQueue>();
    // Left empty by the tests here, so there is no source of virtual displays. A device that asks
    // for its native size is then told that none is available, unless it asked to mirror.
    HostPipeline::DisplayProvider provider;
    // The newest pipeline's connection and peer.
    std::shared_ptr<RecordingConnection> connection;
    std::shared_ptr<Peer> peer;
};

// Gives the pipeline one control message and returns the text of its refusal, or an empty string
// when the message passes. Only KavriError counts as a refusal; an exception of another type goes
// on to the test and fails it.
std::string refusal(HostPipeline& pipeline, const Control& message) {
    try {
        pipeline.control(message);
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

// A refusal is an error thrown by control() in the same call, so no queue has to run. Each row
// gets a pipeline of its own, because a hello is accepted once per pipeline and decides what later
// messages may ask for.
TEST_F(PipelineDispatchTest, RefusalsAndWhatPasses) {
    using Kind = Control::Kind;
    struct Row {
        const char* name;
        std::string hello;  // none sent when empty and `beforeHello`
        bool beforeHello;
        Control message;
        std::string refused;  // empty: accepted
    };
    auto with = [](Kind kind, std::uint16_t code) { return Control(kind, 0, 0, code); };
    // Has the same kind and code as the row "history select without item". Input sequence 4 is the
    // only difference, and it turns the refusal into acceptance.
    Control select = with(Kind::history, 1);
    select.inputSequence = 4;
    // Naming a capability in the hello is not enough to pass. The microphone reply is refused even
    // after kavri-mic-v1, as the fixture gives the pipeline no sink. A width of 31 is refused
    // although resolution-v3 was named, and display action 9 and system action 7 are refused
    // although their features were. These cases share their text with the unnegotiated ones.
    std::vector<Row> rows = {
        {"ping first", "", true, Control(Kind::ping), "Session hello required"},
        {"input first", "", true, Control(Kind::move), "Session hello required"},
        {"second hello", "input-only-v1", false, hello(""), "Duplicate session hello"},
        {"microphone unnegotiated", "input-only-v1", false, with(Kind::microphone, 2), "Unnegotiated microphone reply"},
        {"microphone without a sink", "kavri-mic-v1", false, with(Kind::microphone, 2),
         "Unnegotiated microphone reply"},
        {"history item", "input-only-v1", false, with(Kind::history, 0), "Unexpected history step"},
        {"history select without item", "input-only-v1", false, with(Kind::history, 1), "Unexpected history step"},
        {"history select", "input-only-v1", false, select, ""},
        {"resize unadvertised", "input-only-v1;resolution-v3=1180x820", false, Control::resize(1180, 820),
         "Unadvertised resize"},
        {"resize to a size the host refuses", "resolution-v3=1180x820", false, Control::resize(31, 820),
         "Unadvertised resize"},
        {"bring windows unadvertised", "input-only-v1", false, with(Kind::display, 1), "Unadvertised display action"},
        {"unknown display action", "display-windows-v1", false, with(Kind::display, 9),
         "Unadvertised display action"},
        {"system action unnegotiated", "input-only-v1", false, with(Kind::systemAction, 0),
         "Unnegotiated system action"},
        {"unknown system action", "mac-system-actions-v1", false, with(Kind::systemAction, 7),
         "Unnegotiated system action"},
        {"ready", "input-only-v1", false, Control(Kind::ready), "Unexpected control message"},
        {"pong", "input-only-v1", false, Control(Kind::pong), "Unexpected control message"},
        {"failure", "input-only-v1", false, Control(Kind::failure), "Unexpected control message"},
        {"cursor", "input-only-v1", false, Control(Kind::cursor), "Unexpected control message"},
        {"companion", "input-only-v1", false, Control(Kind::companion), "Unexpected control message"},
        {"enroll before an enrollment exists", "input-only-v1", false, Control(Kind::enroll), ""},
        {"ping", "input-only-v1", false, Control(Kind::ping), ""},
        {"clipboard begin without an item", "input-only-v1", false, with(Kind::clipboard, 0), "Invalid clipboard item"},
        {"clipboard step the device must not send", "input-only-v1", false, with(Kind::clipboard, 5),
         "Unexpected clipboard step"},
        {"clipboard cancel with nothing arriving", "input-only-v1", false, with(Kind::clipboard, 4), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipeline = makePipeline();
        // The hello must itself pass; otherwise the refusal compared below could come from a
        // missing hello instead of from the row's message.
        if (!row.beforeHello) {
            ASSERT_EQ(refusal(*pipeline, hello(row.hello)), "");
        }
        EXPECT_EQ(refusal(*pipeline, row.message), row.refused);
        pipeline->close();
    }
}

// The feature list of the hello settles what the device gets. For a screen device an encoder is
// prepared during the hello, but "ready" waits until capture has started on its queue. An
// input-only device gets no encoder and is answered within the same call.
TEST_F(PipelineDispatchTest, HelloSetsWishesSizesAndDisplay) {
    struct Row {
        const char* name;
        std::string features;
        std::string status;  // once capture has settled
        bool requested;      // a size was asked for: "ready" goes out again on request
        bool native;
        RemoteDisplayState state;
        int window;
        bool capture;
    };
    RemoteDisplayState legacy{RemoteDisplayMode::mirror, RemoteDisplayStatus::legacy};
    RemoteDisplayState unavailable{RemoteDisplayMode::mirror, RemoteDisplayStatus::virtualUnavailable};
    RemoteDisplayState mirrored{RemoteDisplayMode::mirror, RemoteDisplayStatus::ready};
    // The 1180×662 comes from fitting the asked width to a 16:9 picture: 1180 × 1080 / 1920 =
    // 663.75, and 662 is the next even number below. Asking for 2560×1440 through resolution-v2
    // leaves 1920×1080 in place and does not count as native. The window is 16 unless
    // video-window-v1 names another, as in the row with 32.
    std::vector<Row> rows = {
        {"no list", "", "iPad 연결됨 · 1920×1080", false, false, legacy, 16, true},
        {"input only keeps the size", "input-only-v1;resolution-v3=1180x820", "트랙패드 연결됨", true, false, legacy,
         16, false},
        {"native size without a provider", "resolution-v3=1180x820;video-window-v1=32", "iPad 연결됨 · 1180×662", true,
         true, unavailable, 32, true},
        {"native size asking to mirror", "resolution-v3=1180x820;display-mode-v1=mirror", "iPad 연결됨 · 1180×662",
         true, true, mirrored, 16, true},
        {"video size", "resolution-v2=2560x1440", "iPad 연결됨 · 1920×1080", true, false, legacy, 16, true},
    };
    // Puts a semicolon around both the list and the token so that only whole entries match:
    // "audio-v1" is not found inside "x-audio-v1". A token that holds semicolons itself matches
    // when its entries stand side by side in the list.
    auto listed = [](const std::string& list, std::string_view token) {
        return std::string(";" + list + ";").find(";" + std::string(token) + ";") != std::string::npos;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pipeline = makePipeline();
        // prepared() goes on growing over the rows, so a new encoder shows as growth past this
        // count and not as a fixed number.
        const auto encodersBefore = StandInEncoder::prepared().size();
        ASSERT_EQ(pipeline->statusText(), "연결 준비 중");
        ASSERT_EQ(refusal(*pipeline, hello(row.features)), "");
        EXPECT_EQ(StandInEncoder::prepared().size() > encodersBefore, row.capture);
        EXPECT_EQ(connection->controls(Control::Kind::ready).size(), row.capture ? 0U : 1U)
            << "a screen device waits for capture";
        // Carries capture through to its end, after which the status text shows the final size and
        // no longer the preparing state.
        runQueues();
        EXPECT_EQ(pipeline->statusText(), row.status);
        auto features = pipeline->readyFeatures();
        EXPECT_EQ(listed(features, Capability::inputOnly), !row.capture);
        EXPECT_EQ(listed(features, Capability::nativeResolution), row.native);
        EXPECT_EQ(listed(features, Capability::resize), row.native);
        EXPECT_TRUE(listed(features, Control::displayFeatures(row.state)));
        EXPECT_EQ(pipeline->video().maximumWindow(), row.window);
        EXPECT_FALSE(pipeline->deviceKind());
        EXPECT_FALSE(pipeline->video().capturesAudio());
        EXPECT_FALSE(listed(features, Capability::audio));
        EXPECT_EQ(pipeline->video().codec(), VideoCodec::h264);
        // One "ready" by now in either case: from the hello for an input-only device, from the
        // start of capture for a screen device, and not from both.
        ASSERT_EQ(connection->controls(Control::Kind::ready).size(), 1U);
        pipeline->publishReady();
        EXPECT_EQ(connection->controls(Control::Kind::ready).size(), row.requested ? 2U : 1U);
        pipeline->close();
    }
}

// A second beginCapture() overtakes the first while that one is still under way. Its late
// completion must not mark the video ready, or the device would be told to expect pictures from an
// encoder that has already been replaced.
TEST_F(PipelineDispatchTest, CaptureStartSetsTheStreamAndTheReportOfAReplacedStartDoesNothing) {
    auto pipeline = makePipeline();
    ASSERT_EQ(refusal(*pipeline, hello("hevc-v1;audio-v1")), "");
    EXPECT_EQ(pipeline->video().codec(), VideoCodec::hevc);
    ASSERT_EQ(StandInEncoder::prepared().size(), 1U);
    EXPECT_EQ(StandInEncoder::prepared()[0].codecType, VideoCodecType::hevc);
    // The first start completes while its encoder is being replaced: it makes nothing ready.
    pipeline->beginCapture(DisplaySystem::current().mainDisplayID());
    // Capture's queue runs first so that the old start can finish, then `queue` so that its report
    // reaches the pipeline. runQueues() would not do here: it would carry the new start to its end
    // as well and hide the state between the two.
    captureQueue->run();
    queue->run();
    EXPECT_FALSE(pipeline->video().isReady());
    EXPECT_TRUE(connection->controls(Control::Kind::ready).empty());
    runQueues();
    EXPECT_TRUE(pipeline->video().isReady());
    EXPECT_EQ(connection->controls(Control::Kind::ready).size(), 1U);
    // Two encoders were prepared, one for each start, but a single stream is left running, so the
    // replaced start does not keep a stream of its own.
    EXPECT_EQ(StandInEncoder::prepared().size(), 2U);
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 1);
    ASSERT_TRUE(SimulatedScreen::shared().newestStream());
    EXPECT_TRUE(SimulatedScreen::shared().newestStream()->configuration().capturesAudio);
    EXPECT_EQ(pipeline->video().resolution(), (StreamResolution{1920, 1080}));
    EXPECT_EQ(pipeline->video().framesPerSecond(), 60);
    EXPECT_EQ(pipeline->statusText(), "iPad 연결됨 · 1920×1080");
    pipeline->close();
    // Readiness falls inside close() itself, before a queue runs. The end of the stream is looked
    // for after the queues have run.
    EXPECT_FALSE(pipeline->video().isReady());
    runQueues();
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 0);
}

// The choice is read from the text of the hello, not from its feature list, and needs the exact
// value "cursor-v1". An empty text and "cursor-v2" both leave the pointer in the captured picture.
TEST_F(PipelineDispatchTest, CaptureHidesThePointerOnlyForADeviceThatDrawsItsOwn) {
    for (const char* text : {"cursor-v1", "", "cursor-v2"}) {
        SCOPED_TRACE(text);
        auto pipeline = makePipeline();
        auto message = hello("");
        message.text = text;
        ASSERT_EQ(refusal(*pipeline, message), "");
        runQueues();
        auto stream = SimulatedScreen::shared().newestStream();
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->configuration().showsCursor, std::string(text) != "cursor-v1");
        pipeline->close();
        // Lets the closed pipeline's stream wind down before the next round starts another on the
        // same simulated screen.
        runQueues();
    }
}

// Counts the closes and keeps the reports; seats nothing and admits all input.
struct RecordingObserver : HostPipelineObserver {
    void onHello(HostPipeline&, HostSeatRole, const std::optional<DeviceIdentity>&) override {}
    void onSeated() override {}
    void onClosed(HostPipeline&) override { ++closes; }
    bool admitInput(HostPipeline&) override { return true; }
    std::optional<std::uint32_t> sharedDisplay() const override { return std::nullopt; }
    void onChange(HostPipeline&, std::int64_t, std::int64_t, std::int64_t, const std::string& status,
                  bool started) override {
        // Kept in the order of arrival, with the three numbers of the report left out.
        reports.emplace_back(status, started);
    }

    int closes = 0;
    std::vector<std::pair<std::string, bool>> reports;
};

// However the end is asked for, it happens once. After the first close(), a second close(), a
// failure and a replacement add neither another onClosed() nor another report.
TEST_F(PipelineDispatchTest, CloseRunsOnceAndReportsTheWaitingState) {
    // The pipeline is given a weak pointer, so this variable is what keeps the observer alive to
    // receive its reports.
    auto observer = std::make_shared<RecordingObserver>();
    auto pipeline = makePipeline(observer);
    // References and not copies, so that they show what the observer holds after the calls below.
    const int& closes = observer->closes;
    const auto& reports = observer->reports;
    pipeline->begin();
    pipeline->close();
    pipeline->close();
    pipeline->fail(std::make_exception_ptr(KavriError::invalid("late")));
    pipeline->replace();
    EXPECT_EQ(closes, 1);
    // The one report is that of the close; begin() has added none before it.
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0], std::make_pair(std::string("연결 대기 중"), false));
    EXPECT_TRUE(peer->isClosed());
    // Its timers are gone.
    queue->advance(10);
    EXPECT_EQ(reports.size(), 1U);
}

TEST_F(PipelineDispatchTest, CaptureFollowsThePointerAfterADwellAndAtOnceWhenItsDisplayGoes) {
    using Display = SimulatedDisplays::Display;
    // Display 1 covers x from 0 up to 1920 and display 2 from 1920 up to 3840. The pointer at x =
    // 100 is therefore on the first and at x = 2000 on the second.
    SimulatedDisplays::shared().setDisplays(
        {Display{1, Rect{{0, 0}, {1920, 1080}}}, Display{2, Rect{{1920, 0}, {1920, 1080}}}}, 1);
    SimulatedEvents::shared().setPointer({100, 100});
    auto pipeline = makePipeline();
    pipeline->begin();
    ASSERT_EQ(refusal(*pipeline, hello("")), "");
    runQueues();
    ASSERT_TRUE(pipeline->video().isReady());
    // Each move of capture makes a new encoder; the stream's filter says where it captures.
    auto begun = [] { return StandInEncoder::prepared().size(); };
    // Needs a stream to exist, so it is used only after capture has run.
    auto captured = [] { return SimulatedScreen::shared().newestStream()->filter().display.displayID; };
    // Half a second with the pointer on the captured display starts no further capture.
    queue->advance(0.5);
    EXPECT_EQ(begun(), 1U);
    // A visit of 0.2 s moves nothing.
    SimulatedEvents::shared().setPointer({2000, 100});
    queue->advance(0.2);
    SimulatedEvents::shared().setPointer({100, 100});
    queue->advance(0.5);
    EXPECT_EQ(begun(), 1U);
    // Staying moves capture once the dwell has passed.
    SimulatedEvents::shared().setPointer({2000, 100});
    queue->advance(0.23);
    // 0.23 s is short of the dwell, and 0.23 + 0.07 = 0.30 s is past it. The earlier visit does
    // not count towards it: added up, 0.2 + 0.23 = 0.43 s would have moved capture by now. Going
    // back to the captured display starts the dwell afresh.
    EXPECT_EQ(begun(), 1U);
    queue->advance(0.07);
    EXPECT_EQ(begun(), 2U);
    // Nothing follows before capture runs again.
    SimulatedEvents::shared().setPointer({100, 100});
    // Half a second is longer than the dwell, but only the pipeline's queue moves on here.
    // Capture's queue stands still, so the second start is not finished and no third one begins.
    queue->advance(0.5);
    EXPECT_EQ(begun(), 2U);
    runQueues();
    EXPECT_TRUE(pipeline->video().isReady());
    EXPECT_EQ(captured(), 2U);
    // Puts the pointer back on the display being captured, so no dwell is under way when that
    // display goes and the next move can come only from its loss.
    SimulatedEvents::shared().setPointer({2000, 100});
    queue->advance(0.1);
    // The captured display is unplugged: capture moves at the next tick, to the main display
    // when no screen holds the pointer.
    SimulatedDisplays::shared().setDisplays({Display{1, Rect{{0, 0}, {1920, 1080}}}}, 1);
    // One tick at 30 a second plus a millisecond, about 0.034 s. That is far below the dwell, so a
    // third encoder at this point shows that losing the display does not wait for it.
    queue->advance(1.0 / 30 + 0.001);
    EXPECT_EQ(begun(), 3U);
    runQueues();
    EXPECT_EQ(captured(), 1U);
    pipeline->close();
}

// failure() is static and takes the permission as a function, so no pipeline is needed. The first
// two rows deny screen recording and still get code 0: an error with a cause of its own keeps its
// text, and the permission is blamed only for the general one.
TEST_F(PipelineDispatchTest, FailureCodesAndTexts) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        bool screenRecording;
        std::uint16_t code;
        std::string text;
    };
    // Both of the last rows use this same error, so the permission alone makes the difference
    // between code 0 and code 4.
    auto other = std::make_exception_ptr(KavriError::invalid("Unexpected client payload"));
    std::vector<Row> rows = {
        {"video progress", std::make_exception_ptr(VideoProgressExpired()), false, 0, "문제가 생겨 연결을 끊었어요"},
        {"lease", std::make_exception_ptr(LeaseExpired()), false, 0, "기기에서 응답이 없어 연결을 끊었어요"},
        {"other, allowed", other, true, 0, "문제가 생겨 연결을 끊었어요"},
        {"other, not allowed", other, false, 4, "화면 녹화를 허용하면 Mac 화면을 보낼 수 있어요"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool allowed = row.screenRecording;
        auto [code, text] = HostPipeline::failure(row.error, [allowed] { return allowed; });
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(text, row.text);
    }
}

}  // namespace
}  // namespace kavri::testing
