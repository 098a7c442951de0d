#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/input/mac_system_actions.hpp"
#include "core/logger.hpp"
#include "core/manual_queue.hpp"
#include "platform/capture/simulated_capture_stream.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/pasteboard.hpp"
#include "tests/support/test_device.hpp"
#include "tests/support/free_port.hpp"

namespace kavri::testing {

// A host session on a manual queue over real loopback sockets, with test devices on a queue of
// their own. Time is virtual; the sockets are real. A screen device streams through the
// pipeline's own capture of the simulated screen (plain pictures) and the stand-in encoder on the
// host queue's clock, unless a fixture asks for the real codecs.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimulatedEvents::shared().reset();
        if (usesStandInEncoder) {
            SimulatedDisplays::shared().reset();
            SimulatedScreen::shared().reset();
            SimulatedScreen::shared().setPlainPictures(true);
            StandInEncoder::Settings encoder;
            encoder.encodeSeconds = encodeSeconds;
            encoder.clock = hostQueue;
            encoder.refuses = refuses;
            StandInEncoder::install(std::move(encoder));
        }
        Logger::setSink([this](const LogRecord& record) {
            logs.push_back(std::string(record.subsystem) + "/" + std::string(record.category) + ": " +
                           std::string(record.message));
        });
        HostSessionEnvironment environment;
        environment.queue = hostQueue;
        environment.main = mainQueue;
        environment.background = backgroundQueue;
        environment.userInitiated = backgroundQueue;
        environment.encoderCleanup = backgroundQueue;
        environment.io = &io;
        environment.capture = captureQueue;
        environment.pasteboard = pasteboard;
        auto files = ClipboardFiles::system();
        files.queue = backgroundQueue;
        environment.clipboardFiles = std::make_shared<const ClipboardFiles>(std::move(files));
        environment.clipboardPictures = backgroundQueue;
        environment.screenRecordingPermitted = [this] { return screenRecordingAllowed; };
        configure(environment);
        environment.makeSystemActions = [this] {
            return std::make_unique<MacSystemActions>(
                *mainQueue, *backgroundQueue, *backgroundQueue,
                [this](MacSystemActions::Report report) { appsReports.push_back(std::move(report)); });
        };
        adjust(environment);
        session = HostSession::make(
            std::move(environment),
            [this] {
                ++sinksMade;
                return std::make_unique<InputSink>();
            },
            true, directEnabled, false);
        session->setOnStatus([this](const SessionStatistics& statistics) { statuses.push_back(statistics); });
        session->setOnPipelineClosed([this](const Uuid& id) { closedPipelines.push_back(id); });
    }

    // A fixture's own changes to the session's environment, before the session is made.
    virtual void configure(HostSessionEnvironment&) {}

    void TearDown() override {
        devices.clear();
        session->stop();
        settle();
        Logger::setSink(nullptr);
        if (usesStandInEncoder) {
            StandInEncoder::remove();
            SimulatedScreen::shared().reset();
            SimulatedDisplays::shared().reset();
        }
    }

    // A fixture's own additions to the session's environment.
    virtual void adjust(HostSessionEnvironment&) {}

    // Runs sockets and every queue until `done` holds; the wall-clock bound only keeps a broken
    // test from hanging.
    bool runUntil(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            turn(std::chrono::milliseconds(2));
        }
        return true;
    }

    void settle(int rounds = 40) {
        for (int round = 0; round < rounds; ++round) turn(std::chrono::milliseconds(0));
    }

    void turn(std::chrono::milliseconds wait) {
        io.restart();
        if (wait.count() > 0) io.run_one_for(wait);
        io.poll();
        hostQueue->run();
        deviceQueue->run();
        mainQueue->run();
        if (runsBackground) backgroundQueue->run();
        if (runsCapture) captureQueue->run();
    }

    // Moves virtual time on for the host and its devices alike.
    void advance(double seconds) {
        const double step = 0.05;
        double target = hostQueue->now() + seconds;
        while (hostQueue->now() < target) {
            double next = std::min(step, target - hostQueue->now());
            hostQueue->advance(next);
            deviceQueue->advance(next);
            settle(4);
        }
    }

    // Moves virtual time a frame at a time, so capture, cadence and encoder run, until `done`.
    bool streamUntil(const std::function<bool()>& done) {
        return runUntil([&] {
            if (done()) return true;
            advance(1.0 / 60.0);
            return done();
        });
    }

    // The display a lease stands for, 1180 x 820 points beside the main display, as the virtual
    // display a lease makes would be.
    static void withVirtualDisplay(std::uint32_t id) {
        using Display = SimulatedDisplays::Display;
        SimulatedDisplays::shared().setDisplays(
            {Display{1, Rect{{0, 0}, {1920, 1080}}}, Display{id, Rect{{1920, 0}, {1180, 820}}}}, 1);
    }

    static bool readied(const TestDevice& device) { return !device.received(Control::Kind::ready).empty(); }
    // The display the newest capture stream captures.
    static std::uint32_t capturedDisplay() {
        auto stream = SimulatedScreen::shared().newestStream();
        return stream ? stream->filter().display.displayID : 0;
    }

    // Another test may take the probed port before the session listens on it: then the session
    // reports it could not prepare, and a fresh port is tried.
    void listen() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = freeLoopbackPort();
            session->start(Pairing(randomUuid(), "Test Mac", "127.0.0.1", port, key));
            ASSERT_TRUE(runUntil([&] {
                return lastStatus() == "연결 대기 중" || lastStatus() == "연결을 준비하지 못했어요. 다시 시도해 주세요.";
            }));
            if (lastStatus() == "연결 대기 중") return;
        }
        FAIL() << "no loopback port could be listened on";
    }

    TestDevice& device() {
        devices.push_back(std::make_unique<TestDevice>(deviceQueue, port, key, &io));
        devices.back()->connect();
        return *devices.back();
    }

    // A device past TLS that said hello.
    TestDevice& helloDevice(const std::string& features) {
        auto& made = device();
        EXPECT_TRUE(runUntil([&] { return made.isReady(); }));
        made.hello(features);
        return made;
    }

    std::string lastStatus() const { return statuses.empty() ? "" : statuses.back().status; }

    boost::asio::io_context io;
    std::shared_ptr<ManualQueue> hostQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> deviceQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> mainQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> backgroundQueue = std::make_shared<ManualQueue>();
    // Where capture starts, moves and stops.
    std::shared_ptr<ManualQueue> captureQueue = std::make_shared<ManualQueue>();
    // The Mac's pasteboard; clipboard files and pictures are handled on `backgroundQueue`.
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 0x5C);
    std::uint16_t port = 0;
    std::shared_ptr<HostSession> session;
    // Cleared by a fixture's constructor for the real codecs.
    bool usesStandInEncoder = true;
    // The stand-in encoder's time a picture and the configurations it refuses, set by a
    // fixture's constructor.
    double encodeSeconds = 0;
    std::function<bool(const StandInEncoder::Configuration&)> refuses;
    // Set by a fixture's constructor for a session with the direct route switched on.
    bool directEnabled = false;
    std::vector<SessionStatistics> statuses;
    std::vector<Uuid> closedPipelines;
    // Log lines as "subsystem/category: message"; written on the test thread only.
    std::vector<std::string> logs;
    std::vector<std::unique_ptr<TestDevice>> devices;
    int sinksMade = 0;
    bool screenRecordingAllowed = true;
    // The apps action's answers, which the test gives.
    std::vector<MacSystemActions::Report> appsReports;
    // Cleared to hold window recovery and other background work back.
    bool runsBackground = true;
    // Cleared to hold capture's start, move and stop back.
    bool runsCapture = true;
};

}  // namespace kavri::testing
