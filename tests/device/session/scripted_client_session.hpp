/*
 * Runs a real ClientSession against a scripted host, with time and threads replaced by queues the
 * test steps by hand. The fixture's session gets its transports from a factory that keeps each
 * one, so a test can play the host on the newest transport and read what the session sent.
 * Decoding happens on separate lane queues, which have to be run along with the main queue before
 * a picture reaches the observer. Events, statuses and acknowledgements gather in vectors that are
 * emptied when a new session is made.
 */
#pragma once

#include <gtest/gtest.h>

#include "KavriMac/device/session/client_session.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "tests/device/session/connection_record.hpp"

namespace kavri::testing {

// A transport the test drives: it records what the session sends and lets the test play the host.
class ScriptedTransport : public SessionTransport {
public:
    void start() override { ++starts; }
    void send(const WireHeader& header, std::span<const std::uint8_t> payload,
              std::optional<VideoFrameTraceToken>) override {
        if (closed) return;
        if (header.kind() == WireHeader::Kind::control) {
            auto control = Control::decode(payload);
            // The throw comes before the control is recorded, so a refused one does not show up in
            // `controls`.
            if (refused == control.kind) throw KavriError::invalid("send refused");
            controls.push_back(std::move(control));
        } else {
            headers.push_back(header);
        }
    }
    void close(std::exception_ptr error) override {
        if (closed) return;
        // Set before the handler runs, so a close called from inside it returns at once.
        closed = true;
        closeError = errorText(error);
        // The handler is called through a copy, which stays alive even if the call replaces or
        // clears onClose.
        if (auto handler = onClose) handler(error);
        // Clearing the callbacks releases whatever they capture; a test must not play the host on
        // this transport afterwards.
        onReady = nullptr;
        onFrame = nullptr;
        onClose = nullptr;
    }

    void ready() { onReady(); }
    void host(const Control& control) {
        auto [header, payload] = controlFrame(control);
        onFrame(header, payload);
    }
    // A stand-alone frame for tests that ignore its content: the header's length of 4 matches the
    // four payload bytes, and sequence 5 is stamped 1005.
    void video(std::uint32_t sequence, bool keyframe) {
        onFrame(WireHeader(WireHeader::Kind::video, keyframe, 4, sequence, 1000 + sequence, VideoCodec::h264),
                std::vector<std::uint8_t>(4, 1));
    }
    void video(std::uint32_t sequence, bool keyframe, const std::vector<std::uint8_t>& payload, VideoCodec codec) {
        onFrame(WireHeader(WireHeader::Kind::video, keyframe, static_cast<std::uint32_t>(payload.size()), sequence,
                           1000 + sequence, codec),
                payload);
    }
    // The host ends the link without an error. Since `closed` is now set, a later close by the
    // session does nothing and closeError stays empty.
    void hostCloses() {
        closed = true;
        if (auto handler = onClose) handler(nullptr);
    }
    std::vector<Control> sent(Control::Kind kind) const {
        std::vector<Control> matching;
        for (const auto& control : controls)
            if (control.kind == kind) matching.push_back(control);
        return matching;
    }
    std::vector<std::uint32_t> acknowledged() const {
        std::vector<std::uint32_t> sequences;
        for (const auto& header : headers)
            if (header.kind() == WireHeader::Kind::acknowledgement) sequences.push_back(header.sequence());
        return sequences;
    }

    int starts = 0;
    bool closed = false;
    // Sending a control of this kind fails.
    std::optional<Control::Kind> refused;
    std::string closeError;
    std::vector<Control> controls;
    std::vector<WireHeader> headers;
};

// Keeps each picture's acknowledgement for the test to call.
struct HeldPictures : ClientVideoObserver {
    // Keeps a reference, so the vector must outlive this observer.
    explicit HeldPictures(std::vector<ClientSession::Acknowledge>& into) : acknowledgements(into) {}
    void picture(std::shared_ptr<PixelBuffer>, std::uint64_t, VideoFrameTraceToken, Acknowledge acknowledge) override {
        acknowledgements.push_back(std::move(acknowledge));
    }
    std::vector<ClientSession::Acknowledge>& acknowledgements;
};

class ClientSessionTest : public ::testing::Test {
protected:
    // The default decoder ignores its input and returns a 2 by 2 picture, so tests can send
    // arbitrary bytes as video.
    void SetUp() override {
        makeSession([](VideoDecoder&, std::span<const std::uint8_t>, std::uint64_t, std::optional<VideoFrameTraceToken>) {
            return std::make_shared<PixelBuffer>(PixelBuffer::bgra(2, 2));
        });
    }

    void TearDown() override { release(); }

    // The session goes, and its lanes run what they still hold, as a real queue would.
    void release() {
        session.reset();
        for (auto& lane : lanes) lane->run();
        lanes.clear();
    }

    // A fresh session whose lanes decode with `decode`, on manual queues.
    void makeSession(ClientVideoDecodeWorker::SynchronousDecode decode) {
        // The old session goes first, because work left in its lanes may still add to the records
        // emptied below.
        release();
        transports.clear();
        events.clear();
        statuses.clear();
        acknowledgements.clear();
        replacedTexts.clear();
        ClientSessionEnvironment environment;
        environment.queue = queue;
        environment.makeLaneQueue = [this] {
            // A new lane starts at the main queue's present time, so that both clocks agree as
            // advance moves them.
            lanes.push_back(std::make_shared<ManualQueue>(queue->now()));
            return lanes.back();
        };
        session = ClientSession::make(
            environment, std::move(decode), [this](const Pairing&, const std::shared_ptr<Queue>&) {
                transports.push_back(std::make_shared<ScriptedTransport>());
                return transports.back();
            });
        session->setConnectionObserver(connection);
        session->setVideoObserver(heldPictures);
    }

    void run() {
        // Work on the main queue can post to a lane and the other way round, so a single pass
        // could leave replies waiting. Four rounds bound the exchange; a longer chain needs
        // another call.
        for (int round = 0; round < 4; ++round) {
            queue->run();
            for (auto& lane : lanes) lane->run();
        }
    }
    void advance(double seconds) {
        const double step = 0.1;
        // Ten additions of 0.1 come to slightly less than 1, and without the tolerance an eleventh
        // step would run. A time between steps is rounded up: 0.25 takes three.
        for (double done = 0; done < seconds - 1e-9; done += step) {
            queue->advance(step);
            for (auto& lane : lanes) lane->advance(step);
            run();
        }
    }

    // After a reconnect this is the newest transport, while earlier ones stay in `transports`.
    // There must be at least one.
    ScriptedTransport& transport() { return *transports.back(); }

    // Connected with the host's ready for a 60 fps stream.
    void connect(const std::string& ready = "Trelmox", int width = 1920, int height = 1080) {
        session->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", 49521, std::vector<std::uint8_t>(32, 7)));
        // The session's connecting work has to run first, since hostReady uses the transport it
        // makes.
        run();
        hostReady(ready, width, height);
    }
    // The current transport comes up and the host answers the hello with its ready.
    void hostReady(const std::string& ready = "Trelmox", int width = 1920, int height = 1080) {
        transport().ready();
        run();
        Control message(Control::Kind::ready, width, height, 0, false, ready);
        message.framesPerSecond = 60;
        transport().host(message);
        run();
    }
    // Seconds in which the host keeps the link alive with audio but answers no ping.
    void unansweredSeconds(int seconds) {
        // Time moves before the audio arrives, so each frame follows a full silent second; its
        // header length of 1 matches the single byte.
        for (int second = 0; second < seconds; ++second) {
            advance(1.0);
            transport().onFrame(WireHeader(WireHeader::Kind::audio, false, 1, 0, 0, VideoCodec::h264), {9});
        }
    }
    // Empty both when no hello was sent and when the last one named no features.
    std::string lastHello() {
        const auto hellos = transport().sent(Control::Kind::hello);
        return hellos.empty() ? std::string() : hellos.back().features.value_or("");
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::vector<std::shared_ptr<ManualQueue>> lanes;
    std::shared_ptr<ClientSession> session;
    std::vector<std::shared_ptr<ScriptedTransport>> transports;
    std::shared_ptr<ConnectionRecord> connection = std::make_shared<ConnectionRecord>();
    // Members are initialised in the order declared, so `connection` must stay above the
    // references bound to its vectors, and it must not be replaced later.
    std::vector<ClientLinkEvent>& events = connection->events;
    std::vector<std::string>& statuses = connection->statuses;
    std::vector<ClientSession::Acknowledge> acknowledgements;
    // Declared after `acknowledgements`, which it refers to.
    std::shared_ptr<HeldPictures> heldPictures = std::make_shared<HeldPictures>(acknowledgements);
    std::vector<std::string>& replacedTexts = connection->replacedTexts;
};

}  // namespace kavri::testing
