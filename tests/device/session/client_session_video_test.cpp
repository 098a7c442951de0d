/*
 * Sends frames from the simulated encoders through a client session that decodes them, and checks
 * which pictures come out, in what order, and what is reported about them. Every frame carries a
 * painted marker, starting at 1 in each encoded batch, so a shown picture can be traced back to
 * the frame sent. Tests connect, call stream() and read the reports kept by the observer. The
 * simulated codecs' settings are shared by the whole process, so a test that holds outputs or
 * refuses hardware depends on a reset afterwards.
 */
#include "platform/codec/simulated_codecs.hpp"
#include "tests/device/session/encoded_frames.hpp"
#include "tests/device/session/scripted_client_session.hpp"

namespace kavri {
namespace {

using testing::ClientSessionTest;
using testing::encodeFrames;
using testing::markerOf;

// Shows each picture at once, keeping its marker, and keeps the stream's other reports.
struct VideoReports : ClientVideoObserver {
    void picture(std::shared_ptr<PixelBuffer> picture, std::uint64_t, VideoFrameTraceToken,
                 Acknowledge acknowledge) override {
        // A picture without a readable marker is kept as 0, which no encoded frame uses, so it
        // fails the comparison instead of disappearing.
        shown.push_back(markerOf(*picture).value_or(0));
        // Acknowledging right away keeps the receive window from filling up.
        acknowledge();
    }
    void videoTiming(const ClientVideoTimingSnapshot& snapshot, std::uint64_t) override {
        snapshots.push_back(snapshot);
    }
    void videoColor(const VideoColorMetadata& metadata, std::uint64_t) override {
        reports.push_back(std::string("colour ") + (metadata.matches(StreamColor::sRGB) ? "sRGB" : "other"));
    }
    void decoderHardware(std::optional<bool> used, std::optional<std::int32_t> status, std::uint64_t) override {
        // Reads as used, then status: "hardware 1 0" is a hardware decoder with status 0. A
        // missing used becomes 0 and a missing status -1.
        reports.push_back("hardware " + std::to_string(used.value_or(false)) + " " + std::to_string(status.value_or(-1)));
    }

    std::vector<std::uint32_t> shown;
    std::vector<ClientVideoTimingSnapshot> snapshots;
    std::vector<std::string> reports;  // colour and hardware, in order
};

// The session on real decoders, showing each picture's marker.
class ClientSessionVideoTest : public ClientSessionTest {
protected:
    void SetUp() override {
        // Builds the session in place of the base SetUp(), with the decode worker's default
        // decoder. The observer is made anew too, so references into an earlier one must not be
        // kept across a SetUp() call.
        makeSession(ClientVideoDecodeWorker::defaultSynchronousDecode());
        video = std::make_shared<VideoReports>();
        session->setVideoObserver(video);
    }
    void TearDown() override {
        ClientSessionTest::TearDown();
        // Clears held outputs and refused hardware, which would otherwise carry over into the next
        // test.
        SimulatedCodecs::reset();
    }

    void stream(const std::vector<testing::EncodedFrame>& frames, VideoCodec codec) {
        // Numbers the frames from 0 and marks the first as a key frame, so this suits a link that
        // has had no video yet; later frames on the same link must be sent with their own
        // sequence.
        for (std::uint32_t i = 0; i < frames.size(); ++i) transport().video(i, i == 0, frames[i].payload, codec);
        run();
    }

    std::shared_ptr<VideoReports> video;
};

TEST_F(ClientSessionVideoTest, AsynchronousDecodesAreReleasedInSequenceOrderWhateverOrderTheyFinishIn) {
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 4);
    // Decoded outputs now wait until the test releases them, which lets it choose the order in
    // which decodes finish.
    SimulatedCodecs::setDecodedFramesHeld(true);
    session->configureAsynchronousVideoDecoding(true);
    connect();
    stream(frames, VideoCodec::h264);
    ASSERT_EQ(SimulatedCodecs::heldDecodedFrames(), 4u);
    EXPECT_TRUE(video->shown.empty());
    struct Step {
        std::size_t position;  // among the outputs still held, in the order the frames went in
        std::vector<std::uint32_t> shown;
    };
    // Frame 3 finishes first, then 1, then 0, then 2.
    const Step steps[] = {{3, {}}, {1, {}}, {0, {1, 2}}, {0, {1, 2, 3, 4}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.position);
        ASSERT_TRUE(SimulatedCodecs::releaseDecodedFrame(step.position));
        run();
        EXPECT_EQ(video->shown, step.shown);
    }
    EXPECT_EQ(transport().acknowledged(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_FALSE(transport().closed);
}

TEST_F(ClientSessionVideoTest, EachSecondsTimingCountsTheFramesOfTheCurrentLinkAtEachStage) {
    const auto frames = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 3);
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous);
        SetUp();
        // Taken inside the loop because SetUp() has just replaced the observer.
        auto& snapshots = video->snapshots;
        session->configureAsynchronousVideoDecoding(asynchronous);
        connect();
        stream(frames, VideoCodec::h264);
        ASSERT_EQ(video->shown.size(), 3u);
        // Drops any snapshot from connecting, so that the next second yields exactly one.
        snapshots.clear();
        advance(1.0);
        ASSERT_EQ(snapshots.size(), 1u);
        const auto& snapshot = snapshots[0];
        EXPECT_EQ(snapshot.asyncDecode, asynchronous);
        EXPECT_EQ(snapshot.submissionCount, 3);
        EXPECT_EQ(snapshot.sourceCount, 3);
        EXPECT_EQ(snapshot.deliveredCount, 3);
        EXPECT_EQ(snapshot.acknowledgementCount, 3);
        // Three frames over a period of one second.
        EXPECT_NEAR(snapshot.decodedFramesPerSecond(), 3.0, 1e-6);
        EXPECT_EQ(snapshot.decoderRealTimePropertyStatus, 0);
        EXPECT_EQ(snapshot.decoderUsesRealTime, true);
        // A new period starts after each snapshot.
        advance(1.0);
        ASSERT_EQ(snapshots.size(), 2u);
        EXPECT_EQ(snapshots[1].sourceCount, 0);
        EXPECT_EQ(snapshots[1].submissionCount, 0);
    }
}

TEST_F(ClientSessionVideoTest, ColourAndHardwareAreReportedOnceAtTheFirstFrameOfEachDecoderOrFormat) {
    const auto small = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 3);
    const auto large = encodeFrames(VideoCodec::h264, HEVCProfile::main, 960, 540, 2);
    const auto& reports = video->reports;
    connect();
    stream(small, VideoCodec::h264);
    EXPECT_EQ(reports, (std::vector<std::string>{"colour sRGB", "hardware 1 0"}));
    // New parameter sets: a new format revision of the same decoder.
    transport().video(3, true, large[0].payload, VideoCodec::h264);
    transport().video(4, false, large[1].payload, VideoCodec::h264);
    run();
    EXPECT_EQ(video->shown, (std::vector<std::uint32_t>{1, 2, 3, 1, 2}));
    // Two more reports, colour and hardware, for the new format, and none for the second large
    // frame.
    EXPECT_EQ(reports.size(), 4u);
    // A new link decodes on the other lane's new decoder.
    transport().hostCloses();
    advance(0.6);
    hostReady();
    // The new link counts sequences from 0 again, which is why stream() fits here; its first frame
    // adds the last two reports.
    stream(small, VideoCodec::h264);
    EXPECT_EQ(reports.size(), 6u);
}

TEST_F(ClientSessionVideoTest, AnHEVC444FailureClosesTheConnectionAndTheNextHelloOffersItNoMore) {
    const auto capability = HEVC444Capability::make(640, 360, 60);
    const std::string offered = "hevc44410-v1=640x360@60";
    const auto full = encodeFrames(VideoCodec::hevc, HEVCProfile::main44410, 640, 360, 2);
    const auto reduced = encodeFrames(VideoCodec::hevc, HEVCProfile::main, 640, 360, 2);
    const auto h264 = encodeFrames(VideoCodec::h264, HEVCProfile::main, 640, 360, 1);
    struct Row {
        const char* name;
        std::optional<HEVC444Capability> capability;
        std::string ready;
        // Width of the ready; its height follows as 16:9, so 640 gives 360 and 1280 gives 720.
        int width;
        std::function<void()> stream;
        std::string error;  // closing the connection; none: it streams on
        bool rejected;      // the next hello offers 4:4:4 no more
    };
    const auto none = [] {};
    const Row rows[] = {
        {"10-bit 4:4:4 streams", capability, offered, 640, [&] { stream(full, VideoCodec::hevc); },
         "", false},
        {"a selection the device did not offer", std::nullopt, offered, 640, none,
         "Host selected an unadvertised HEVC profile", false},
        {"a selection beyond the capability", capability, "hevc44410-v1=1280x720@60", 1280, none,
         "Host selected an unadvertised HEVC profile", false},
        {"a selection wider than the ready", HEVC444Capability::make(1280, 360, 60), "hevc44410-v1=1280x360@60", 640,
         none, "Host selected an unadvertised HEVC profile", false},
        {"a selection taller than the ready", HEVC444Capability::make(640, 720, 60), "hevc44410-v1=640x720@60", 640, none,
         "Host selected an unadvertised HEVC profile", false},
        {"a selection other than the ready's rate", HEVC444Capability::make(640, 360, 120), "hevc44410-v1=640x360@120", 640,
         none, "Host selected an unadvertised HEVC profile", false},
        {"an H.264 frame", capability, offered, 640, [&] { stream(h264, VideoCodec::h264); },
         "Unexpected codec for HEVC444 stream", true},
        {"a 4:2:0 stream", capability, offered, 640, [&] { stream(reduced, VideoCodec::hevc); },
         "HEVC444 stream did not satisfy the decoder capability", true},
        {"no hardware decoder", capability, offered, 640,
         [&] {
             // The frames were encoded before the rows began, so the refusal meets the decoder and
             // nothing else.
             SimulatedCodecs::setHardwareRefused(true);
             stream(full, VideoCodec::hevc);
         },
         "create decoder: OSStatus -12908", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        session->configureHEVC444(row.capability);
        connect(row.ready, row.width, row.width * 9 / 16);
        // A refused ready has already closed the transport, so there is no link left to stream on.
        if (!transport().closed) row.stream();
        // Lifts the hardware refusal before the next connection and the next row.
        SimulatedCodecs::reset();
        EXPECT_EQ(transport().closeError, row.error);
        // A refused ready ends an attempt, retried after 1.5 s; a refused stream ends a link.
        const bool readyRefused = row.error == "Host selected an unadvertised HEVC profile";
        if (row.error.empty()) {
            EXPECT_EQ(video->shown, (std::vector<std::uint32_t>{1, 2}));
            // The row that streams without error has to be closed by the host, so that it too
            // reaches a second hello.
            transport().hostCloses();
            run();
        } else if (readyRefused) {
            EXPECT_EQ(events.back().kind, ClientLinkEvent::Kind::attemptFailed);
        } else {
            EXPECT_EQ(events.back().loss, ClientLinkLoss::video());
        }
        advance(readyRefused ? 1.6 : 0.6);
        ASSERT_EQ(transports.size(), 2u);
        transport().ready();
        run();
        // Without a capability there is no token of its own to look for, so the selected one is
        // used to show that it is absent.
        const std::string token = row.capability ? row.capability->feature() : offered;
        EXPECT_EQ(lastHello().find(token) != std::string::npos, row.capability && !row.rejected);
        if (row.rejected) {
            // A host that selects it all the same is refused.
            Control ready(Control::Kind::ready, 640, 360, 0, false, offered);
            ready.framesPerSecond = 60;
            transport().host(ready);
            run();
            EXPECT_EQ(transport().closeError, "Host selected an unadvertised HEVC profile");
        }

        // Configuring a capability offers it again after a rejection, even unchanged; an
        // unchanged one without a rejection changes nothing.
        const auto before = transports.size();
        session->configureHEVC444(capability);
        run();
        // The first row keeps its capability and was not rejected, so nothing restarts. The row
        // with none, and those with another size or rate, count as changed; the rejected rows
        // restart with the same value.
        const bool restarts = row.rejected || row.capability != capability;
        ASSERT_EQ(transports.size(), before + (restarts ? 1 : 0));
        if (!restarts) continue;
        transport().ready();
        run();
        EXPECT_NE(lastHello().find(offered), std::string::npos);
    }
}

TEST_F(ClientSessionVideoTest, AnHEVC444FrameTheLanesCannotTakeRejectsItToo) {
    const std::string offered = "hevc44410-v1=640x360@60";
    const auto frames = encodeFrames(VideoCodec::hevc, HEVCProfile::main44410, 640, 360, 1);
    session->configureHEVC444(HEVC444Capability::make(640, 360, 60));
    // Uses the session's queue directly instead of the fixture's connect() and run(), so that work
    // left to the decode lanes stays undone between the links.
    session->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", 49521, std::vector<std::uint8_t>(32, 7)));
    queue->run();
    // Three links in a row whose lanes never get to clean up: the first two take one lane
    // each, the third finds none free.
    for (int link = 0; link < 3; ++link) {
        SCOPED_TRACE(link);
        transport().ready();
        queue->run();
        // Also holds for the second and third links: a host that merely closes is no reason to
        // stop offering the profile.
        EXPECT_NE(lastHello().find(offered), std::string::npos);
        Control ready(Control::Kind::ready, 640, 360, 0, false, offered);
        ready.framesPerSecond = 60;
        transport().host(ready);
        transport().video(0, true, frames[0].payload, VideoCodec::hevc);
        queue->run();
        if (link < 2) {
            EXPECT_FALSE(transport().closed);
            transport().hostCloses();
            // Lets the reconnect happen while the lanes still do nothing, so the lane of the
            // closed link stays taken.
            queue->advance(0.6);
        }
    }
    EXPECT_EQ(transport().closeError, "recoveryUnavailable");
    advance(0.6);
    transport().ready();
    run();
    // Finding no free lane for the frame counts as a rejection, just like a stream that the
    // decoder refuses, so the token is gone from the next hello.
    EXPECT_EQ(lastHello().find(offered), std::string::npos);
}

}  // namespace
}  // namespace kavri
