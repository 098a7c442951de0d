#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/network/network_connection.hpp"
#include "tests/device/session/connection_record.hpp"
#include "tests/device/session/encoded_frames.hpp"
#include "tests/device/session/immediate_display.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tests/media/codec/marker_painter.hpp"
#include "tests/support/transport_tap.hpp"

namespace kavri::testing {

// A real ClientSession against the real HostSession over loopback TLS. The host captures the
// simulated screen itself, each picture carrying its frame number as a marker, and encodes it
// with the real encoder; every queue, the decode lanes included, is a manual queue on one
// virtual clock. The device's transport is the real one, with a look at its traffic.
class ClientLoopbackTest : public SessionTest {
public:
    using Kind = ClientLinkEvent::Kind;

protected:
    ClientLoopbackTest() { usesStandInEncoder = false; }

    void SetUp() override {
        SimulatedCodecs::reset();
        SimulatedDisplays::shared().reset();
        SimulatedScreen::shared().reset();
        SimulatedScreen::shared().setFramePainter([](PixelBuffer& frame, std::uint64_t number) {
            paintMarker(frame, static_cast<std::uint32_t>(number + 1));
        });
        SessionTest::SetUp();
    }

    void TearDown() override {
        for (auto& client : clients) client->stop();
        pump();
        for (auto& record : records)
            if (record->display) record->display->clear();
        clients.clear();
        pump();
        SessionTest::TearDown();
        SimulatedScreen::shared().reset();
        SimulatedCodecs::reset();
    }

    struct Client {
        std::shared_ptr<ClientSession> session;
        std::shared_ptr<ConnectionRecord> connection = std::make_shared<ConnectionRecord>();
        std::vector<ClientLinkEvent>& events = connection->events;
        std::vector<std::string>& statuses = connection->statuses;
        std::vector<std::uint32_t> markers;
        std::vector<std::uint64_t> videoGenerations;
        std::vector<std::string>& replaced = connection->replacedTexts;
        std::vector<std::pair<double, std::int64_t>>& stats = connection->roundTrips;
        std::vector<Control> cursors;
        // Records the host's pointer into `cursors`.
        struct CursorRecorder : ClientDesktopObserver {
            explicit CursorRecorder(std::vector<Control>& into) : cursors(into) {}
            void cursor(const Control& cursor) override { cursors.push_back(cursor); }
            std::vector<Control>& cursors;
        };
        std::shared_ptr<CursorRecorder> desktop = std::make_shared<CursorRecorder>(cursors);
        // Shows every picture at once into `markers` and `videoGenerations`; none without displays.
        std::shared_ptr<ImmediateDisplay> display;
        // What crossed the device's transport, per connection (a new one at every attempt).
        struct Traffic {
            std::vector<WireHeader> videos;
            std::vector<Control> controlsIn;
            std::vector<std::uint32_t> acknowledgements;
            std::vector<Control> controlsOut;
            // The sizes of the blob frames the device sent.
            std::vector<std::size_t> blobsOut;
        };
        std::vector<Traffic> connections;

        std::size_t count(Kind kind) const {
            return static_cast<std::size_t>(
                std::count_if(events.begin(), events.end(), [&](const ClientLinkEvent& event) { return event.kind == kind; }));
        }
        static std::vector<Control> of(const std::vector<Control>& controls, Control::Kind kind) {
            std::vector<Control> found;
            for (const auto& control : controls)
                if (control.kind == kind) found.push_back(control);
            return found;
        }
        const Traffic& last() const { return connections.back(); }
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
        auto files = ClipboardFiles::system();
        files.queue = backgroundQueue;
        environment.clipboardFiles = files;
        auto* record = made.get();
        made->session = ClientSession::make(environment, [this, record](const Pairing& pairing,
                                                                          const std::shared_ptr<Queue>& queue) {
            auto connection = NetworkConnection::make(NetworkEndpoint{pairing.host, pairing.port},
                                                      SecureTransport::parameters(pairing.secret), io);
            record->connections.emplace_back();
            const std::size_t index = record->connections.size() - 1;
            auto traffic = [record, index] { return &record->connections[index]; };
            return std::make_shared<TransportTap>(
                Peer::make(std::move(connection), queue, false),
                [traffic](const WireHeader& header, std::span<const std::uint8_t> payload) {
                    if (header.kind() == WireHeader::Kind::video) traffic()->videos.push_back(header);
                    if (header.kind() == WireHeader::Kind::control)
                        traffic()->controlsIn.push_back(Control::decode(payload));
                },
                [traffic](const WireHeader& header, std::span<const std::uint8_t> payload) {
                    if (header.kind() == WireHeader::Kind::acknowledgement)
                        traffic()->acknowledgements.push_back(header.sequence());
                    if (header.kind() == WireHeader::Kind::control)
                        traffic()->controlsOut.push_back(Control::decode(payload));
                    if (header.kind() == WireHeader::Kind::blob) traffic()->blobsOut.push_back(payload.size());
                });
        });
        made->session->setConnectionObserver(made->connection);
        made->session->setDesktopObserver(made->desktop);
        // A small picture keeps the encoders quick.
        made->session->configureNativeVideoSize(640, 360);
        if (displays) {
            made->display = std::make_shared<ImmediateDisplay>(deviceQueue, [record](const VideoPlayout::Picture& shown) {
                record->markers.push_back(markerOf(*shown.buffer).value_or(0));
                record->videoGenerations.push_back(shown.generation);
            });
            made->session->setVideoObserver(made->display);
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

    // Runs sockets and queues without moving virtual time, until `done`.
    bool until(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            turn(std::chrono::milliseconds(1));
            for (auto& lane : lanes) lane->run();
        }
        return true;
    }

    // Until the host has sent its last picture and the device has shown and acknowledged every
    // one: the real encoders answer from their own threads, so a repeat of a still screen can
    // still arrive after everything so far was acknowledged.
    bool quiesce(Client& device) {
        std::size_t seen = 0;
        for (int stable = 0; stable < 3;) {
            advanceAll(0.5);
            const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            if (!until([&] {
                    const auto& traffic = device.last();
                    return std::chrono::steady_clock::now() > grace &&
                           traffic.acknowledgements.size() == traffic.videos.size() &&
                           device.markers.size() == traffic.videos.size();
                }))
                return false;
            const auto count = device.last().videos.size();
            stable = count == seen ? stable + 1 : 0;
            seen = count;
        }
        return true;
    }

    // Moves every clock on, letting sockets and queues run at each step. Each step waits for the
    // real encoders to hand out what they hold, so on a loaded machine too captures reach them
    // an interval apart, as from a live screen, rather than far apart and hard to encode; an
    // encoder that holds a picture for a second no longer holds the clock.
    void advanceAll(double seconds) {
        const double step = 0.05;
        const double target = deviceQueue->now() + seconds;
        while (deviceQueue->now() < target - 1e-9) {
            const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            until([&] {
                return SimulatedCodecs::picturesInEncoders() == 0 || std::chrono::steady_clock::now() > patience;
            });
            const double next = std::min(step, target - deviceQueue->now());
            hostQueue->advance(next);
            deviceQueue->advance(next);
            for (auto& lane : lanes) lane->advance(next);
            for (int round = 0; round < 4; ++round) pump();
        }
    }

    // A frame interval at a time, letting the encoder's and the sockets' threads deliver, until
    // `done`; the wall-clock bound only keeps a broken test from hanging.
    bool streamUntil(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            advanceAll(1.0 / 60.0);
            turn(std::chrono::milliseconds(1));
            for (auto& lane : lanes) lane->run();
        }
        return true;
    }

    // Connected, with `pictures` more shown.
    void stream(Client& device, std::size_t pictures = 3) {
        const auto target = device.markers.size() + pictures;
        ASSERT_TRUE(streamUntil([&] { return device.markers.size() >= target; }));
    }

    std::vector<std::shared_ptr<ManualQueue>> lanes;
    std::vector<std::shared_ptr<ClientSession>> clients;
    std::vector<std::unique_ptr<Client>> records;
};

}  // namespace kavri::testing
