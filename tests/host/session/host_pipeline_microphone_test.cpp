/*
 * Drives a session with a simulated device that sends encoded microphone packets, and checks both
 * directions: which start and stop codes the Mac tells the device, and how much sound comes out of
 * the session. Decoded sound ends in a sink that adds its length to one counter, so a test proves
 * "heard" by a rising counter and "not heard" by an unchanged one. The device is seated first,
 * then use of the microphone is switched through the session, or the other way round where that
 * order is the point. Checks that something did not happen come after settle(), so that pending
 * work had its chance.
 */
#include <cmath>
#include <string>

#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/media/audio_encoder.hpp"
#include "KavriMac/wire/audio_stream.hpp"
#include "platform/codec/audio_buffer.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// The devices' microphone into the Mac: told when to start and stop, heard while in use.
class HostMicrophoneTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The sink counts PCM frames, not packets or calls. It is set before listen(), so it is in
        // place before a device can connect.
        session->configureMicrophone([this](const PCMBuffer& pcm) { written += pcm.frameLength(); });
        listen();
    }

    // A seated screen device that offered the microphone, past "ready".
    TestDevice& seated(const std::string& more = ";kavri-mic-v1") {
        // The extra text is appended to the identity as it is, so it has to bring its own leading
        // semicolon; an empty string makes a device that offers no microphone. The wait uses
        // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
        auto& made = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPad) + more);
        EXPECT_TRUE(runUntil([&] { return !made.received(Control::Kind::ready).empty(); }));
        return made;
    }

    // Codes in the order they arrived, 0 for start and 1 for stop, so {0, 1} is one full use and
    // {0, 0} is two starts with no stop between them.
    std::vector<std::uint16_t> steps(const TestDevice& device) const {
        std::vector<std::uint16_t> codes;
        for (const auto& message : device.received(Control::Kind::microphone)) codes.push_back(message.code);
        return codes;
    }

    // About a quarter second of tone as AAC packets.
    static std::vector<std::vector<std::uint8_t>> packets() {
        // One encoder takes all 25 chunks, 25 * 480 = 12000 frames or 0.25 s at 48000 Hz. A call
        // may give back any number of packets, so they are gathered across calls.
        AudioEncoder encoder;
        std::vector<std::vector<std::uint8_t>> made;
        const auto format = AudioFormat::standard(AudioStream::sampleRate, AudioStream::channels);
        for (int chunk = 0; chunk < 25; ++chunk) {
            auto pcm = PCMBuffer::make(format, 480);
            pcm->setFrameLength(480);
            for (std::uint32_t channel = 0; channel < AudioStream::channels; ++channel) {
                // The phase counts samples from the start of the tone, not of the chunk: chunk 1
                // starts at sample 480, 4.4 periods in, so the sine runs on without a jump at the
                // chunk borders.
                for (std::uint32_t frame = 0; frame < 480; ++frame)
                    pcm->floatChannel(channel)[frame] =
                        0.5f * static_cast<float>(std::sin((chunk * 480 + frame) * 2 * M_PI * 440 / 48000));
            }
            for (auto& packet : encoder.encode(pcm)) made.push_back(std::move(packet));
        }
        return made;
    }

    void send(TestDevice& device, const std::vector<std::uint8_t>& packet) {
        // The byte count in the header is taken from the same vector that is sent as payload, so
        // the two agree for the corrupt packet as well.
        device.frame(WireHeader(WireHeader::Kind::microphone, false, static_cast<std::int64_t>(packet.size()), 0, 0,
                                VideoCodec::h264),
                     packet);
    }

    std::uint64_t written = 0;
};

TEST_F(HostMicrophoneTest, StartOncePerChangeThenPacketsThenStop) {
    auto& device = seated();
    auto audio = packets();
    ASSERT_GT(audio.size(), 6u);
    // Not in use yet: nothing told, frames unheard.
    send(device, audio[0]);
    // Without this the two checks below could pass just because the packet had not been handled
    // yet.
    settle();
    EXPECT_TRUE(steps(device).empty());
    EXPECT_EQ(written, 0u);

    session->microphoneInUseDidChange(true);
    // Repeated on purpose: the same value again is no change, so {0} is expected below and not {0,
    // 0}.
    session->microphoneInUseDidChange(true);
    settle();
    EXPECT_EQ(steps(device), std::vector<std::uint16_t>{0});
    for (const auto& packet : audio) send(device, packet);
    ASSERT_TRUE(runUntil([&] { return written > 0; }));
    // The wait above ends at the first sound. The rest of the batch has to be counted before the
    // total is noted, or its late frames could pass for sound from the next batch.
    settle();
    auto heard = written;

    // A corrupt packet costs itself only.
    send(device, std::vector<std::uint8_t>(40, 0xFF));
    for (const auto& packet : audio) send(device, packet);
    settle();
    EXPECT_GT(written, heard);
    EXPECT_FALSE(device.isClosed());

    session->microphoneInUseDidChange(false);
    settle();
    EXPECT_EQ(steps(device), (std::vector<std::uint16_t>{0, 1}));
    // Noted anew after the stop has settled, since the check below asks for exact equality.
    heard = written;
    for (const auto& packet : audio) send(device, packet);
    settle();
    EXPECT_EQ(written, heard);
    EXPECT_FALSE(device.isClosed());
}

TEST_F(HostMicrophoneTest, ADeviceWithoutAMicrophoneIsNotHeardUntilTheMacsNextUse) {
    session->microphoneInUseDidChange(true);
    auto& device = seated();
    // The start has to have arrived first, so that "unavailable" is an answer to it.
    ASSERT_TRUE(runUntil([&] { return steps(device) == std::vector<std::uint16_t>{0}; }));
    device.send(Control::microphone(Control::MicrophoneStep::unavailable));
    settle();
    for (const auto& packet : packets()) send(device, packet);
    settle();
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(device.isClosed());

    // The stop it was never sent is not told; the Mac's next use starts it again.
    session->microphoneInUseDidChange(false);
    session->microphoneInUseDidChange(true);
    settle();
    EXPECT_EQ(steps(device), (std::vector<std::uint16_t>{0, 0}));
}

TEST_F(HostMicrophoneTest, InUseBeforeTheDeviceComesStartsRightAfterReady) {
    session->microphoneInUseDidChange(true);
    auto& device = seated();
    ASSERT_TRUE(runUntil([&] { return !steps(device).empty(); }));
    EXPECT_EQ(steps(device), std::vector<std::uint16_t>{0});
    // "start" follows "ready".
    std::size_t readyAt = 0;
    // If no start came, this stays 0 and cannot equal readyAt + 1, so the check fails as it
    // should.
    std::size_t startAt = 0;
    for (std::size_t i = 0; i < device.controls().size(); ++i) {
        if (device.controls()[i].kind == Control::Kind::ready) readyAt = i;
        if (device.controls()[i].kind == Control::Kind::microphone) startAt = i;
    }
    EXPECT_EQ(startAt, readyAt + 1);
}

// On the first "ready" a device that asked for the history hears it first, then "start"; a
// later "ready" replays nothing, and a device that did not ask hears no history at all.
TEST_F(HostMicrophoneTest, TheFirstReadyReplaysTheHistoryToADeviceThatAskedBeforeTheMicrophoneStarts) {
    for (const char* text : {"one", "two"}) {
        pasteboard->copyText(text);
        // Time moves on by one interval after each copy, so both texts are in the history; the
        // first row expects two history messages.
        mainQueue->advance(MacClipboardHistory::interval);
        settle();
    }
    session->microphoneInUseDidChange(true);
    struct Row {
        const char* name;
        std::string more;
        std::vector<Control::Kind> heard;
    };
    using Kind = Control::Kind;
    std::vector<Row> rows = {
        {"asked", ";kavri-mic-v1;cliphistory-v1", {Kind::ready, Kind::history, Kind::history, Kind::microphone}},
        {"did not ask", ";kavri-mic-v1", {Kind::ready, Kind::microphone}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The size is part of the hello so that the resize below asks for the size already in use.
        auto& device = seated(";resolution-v3=1180x820" + row.more);
        ASSERT_TRUE(runUntil([&] { return !steps(device).empty(); }));
        settle();
        auto kinds = [&] {
            std::vector<Kind> seen;
            for (const auto& message : device.controls())
                if (message.kind == Kind::ready || message.kind == Kind::history || message.kind == Kind::microphone)
                    seen.push_back(message.kind);
            return seen;
        };
        EXPECT_EQ(kinds(), row.heard);
        // A resize to the size in use sends "ready" again, and only that.
        device.send(Control::resize(1180, 820));
        ASSERT_TRUE(runUntil([&] { return device.received(Kind::ready).size() == 2; }));
        settle();
        // For the first row this gives ready, history, history, microphone, ready: a second replay
        // or a second start would make the lists differ.
        auto again = row.heard;
        again.push_back(Kind::ready);
        EXPECT_EQ(kinds(), again);
        device.close();
        // Neither list is cleared between rows, so the sizes are compared instead of waiting for a
        // first closed pipeline.
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == devices.size(); }));
    }
}

TEST_F(HostMicrophoneTest, DeviceThatDidNotAskHearsNothingAndIsNotHeard) {
    session->microphoneInUseDidChange(true);
    auto& device = seated("");
    auto audio = packets();
    for (const auto& packet : audio) send(device, packet);
    settle();
    // The end of use is tried too: a device that was told no start must get no stop either.
    session->microphoneInUseDidChange(false);
    settle();
    EXPECT_TRUE(steps(device).empty());
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(device.isClosed());
}

}  // namespace
}  // namespace kavri::testing
