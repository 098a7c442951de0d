#pragma once

#include "KavriMac/app/host_model.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/media/virtual_microphone.hpp"
#include "KavriMac/mesh/auto_launch_controller.hpp"
#include "KavriMac/mesh/tailnet_service.hpp"
#include "KavriMac/wire/pairing_store.hpp"
#include "core/manual_queue.hpp"
#include "platform/audio/simulated_audio_hardware.hpp"
#include "platform/audioserverplugin/system_paths.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/keychain/folder_keychain.hpp"
#include "platform/loginitems/simulated_login_items.hpp"
#include "platform/netpath/network_path.hpp"
#include "platform/notifications/notification_center.hpp"
#include "platform/workspace/computer.hpp"
#include "platform/workspace/workspace.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tests/platform/tailnet/tailnet_fixture.hpp"
#include "tests/support/free_port.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kavri::testing {

// Every text the model shows or opens, exactly as it leaves the program.
struct ModelText {
    static constexpr const char* preparing = "연결 준비 중";
    static constexpr const char* listening = "연결 대기 중";
    static constexpr const char* stopped = "중지됨";
    static constexpr const char* couldNotPrepare = "연결을 준비하지 못했어요. 다시 시도해 주세요.";
    static constexpr const char* signingIn = "로그인 준비 중…";
    static constexpr const char* signedOut = "Tailscale에서 로그아웃했습니다. 다른 계정으로 로그인해 주세요.";
    static constexpr const char* tryAgain = "다시 시도해 주세요.";
    static constexpr const char* devicesPage = "https://login.tailnet.kavri.test/admin/machines";
    static constexpr const char* accessibilityPane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr const char* screenCapturePane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
};

// The key store of real files, counting the writes.
class CountingKeychain final : public Keychain {
public:
    explicit CountingKeychain(std::filesystem::path folder) : files_(std::move(folder)) {}

    KeychainFindResult find(std::string_view service, std::string_view account) override {
        return files_.find(service, account);
    }
    std::int32_t add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     KeychainAccessibility accessibility) override {
        auto status = files_.add(service, account, data, accessibility);
        if (status == KeychainStatus::success) ++writes;
        return status;
    }
    std::int32_t update(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                        KeychainAccessibility accessibility) override {
        auto status = files_.update(service, account, data, accessibility);
        if (status == KeychainStatus::success) ++writes;
        return status;
    }
    KeychainAccountsResult accounts(std::string_view service) override { return files_.accounts(service); }
    std::int32_t remove(std::string_view service, std::string_view account) override {
        return files_.remove(service, account);
    }

    int writes = 0;

private:
    FolderKeychain files_;
};

// A network path that never changes.
class QuietPathMonitor final : public NetworkPathMonitor {
public:
    void start(std::shared_ptr<Queue>, Update) override {}
};

// The model over the real services on the simulated Mac and tailnet, in a temporary home: the
// host session on real loopback sockets (capture stands in, encoding is not the point here),
// the mesh service over the real node library, the virtual microphone on the simulated audio
// server, the login-item controller, and a key store of real files. Every queue is a manual
// one on a virtual clock; node calls block the driving thread as they block the mesh queue.
class HostModelTest : public TailnetTest {
protected:
    static constexpr const char* loginName = "ana@example.com";
    static constexpr const char* helperID = "test.kavri.helper";

    void SetUp() override {
        TailnetTest::SetUp();
        ::setenv(SystemPaths::environmentName, (root / "mac").c_str(), 1);
        std::filesystem::create_directories(root / "mac/Library/Application Support/Kavri");
        SimulatedScreen::shared().reset();
        // A screen device streams through the session's own capture: plain pictures and the
        // stand-in encoder on the host queue's clock.
        SimulatedScreen::shared().setPlainPictures(true);
        StandInEncoder::Settings encoder;
        encoder.clock = hostQueue;
        StandInEncoder::install(std::move(encoder));
        SimulatedEvents::shared().reset();
        SimulatedWorkspace::shared().reset();
        SimulatedComputer::shared().reset();
        SimulatedComputer::shared().setLocalizedName("Studio");
        SimulatedAudioHardware::shared().reset();
        SimulatedLoginItems::shared().reset();
        builtIn = audio().addDevice("BuiltInMicrophone");
        audio().userSelectsDefaultInput(builtIn);
        plugIn = audio().addDevice(std::string(VirtualMicrophone::deviceUID));
        keychain = std::make_unique<CountingKeychain>(root / "keychain");
        activeKeychain = keychain.get();
    }

    void TearDown() override {
        if (model) {
            model->stop();
            drive();
        }
        devices.clear();
        model.reset();
        host.reset();
        network.reset();
        drive();
        StandInEncoder::remove();
        SimulatedScreen::shared().reset();
        SimulatedAudioHardware::shared().reset();
        SimulatedLoginItems::shared().reset();
        SimulatedComputer::shared().reset();
        ::unsetenv(SystemPaths::environmentName);
        TailnetTest::TearDown();
    }

    static SimulatedAudioHardware& audio() { return SimulatedAudioHardware::shared(); }
    static SimulatedScreen& screen() { return SimulatedScreen::shared(); }
    std::filesystem::path support() const { return root / "home/Library/Application Support/Trelmox"; }

    HostModel::Environment environment() {
        HostModel::Environment environment;
        environment.main = main;
        environment.install = install;
        environment.makeHost = [this] {
            HostSessionEnvironment session;
            session.queue = hostQueue;
            session.main = main;
            session.background = background;
            session.userInitiated = background;
            session.encoderCleanup = background;
            session.capture = background;
            session.io = &io;
            session.screenRecordingPermitted = [] { return SimulatedScreen::shared().preflightScreenCaptureAccess(); };
            // A direct listener here listens on the loopback interface only.
            host = HostSession::make(std::move(session), [] { return std::make_unique<InputSink>(); }, true,
                                     directEnabled, true);
            return host;
        };
        environment.makeMicrophone = [this] { return VirtualMicrophone::create(microphoneQueue, audio()); };
        environment.makeNetwork = [this] {
            network = TailnetService::make({meshQueue, main, pathQueue, std::make_shared<QuietPathMonitor>(), &defaults,
                                            &center, AutoLaunchStore(support())});
            return network;
        };
        environment.makeAutoLaunch = [this] {
            return std::make_unique<AutoLaunchController>(AutoLaunchStore(support()),
                                                          LoginItemService::loginItem(helperID), center);
        };
        environment.installMicrophone = [this] {
            ++installs;
            return true;
        };
        environment.displaySelection = selection;
        environment.applicationSupport = root / "home/Library/Application Support";
        environment.keychain = activeKeychain;
        environment.defaults = &defaults;
        environment.directEnabled = [this] { return directEnabled; };
        environment.loginHost = ControlPlane::loginHost;
        environment.terminate = [this] { ++terminations; };
        return environment;
    }

    // Makes the model and lets every queue settle; the node's first status arrives 0.5 s later.
    void makeModel() {
        model = HostModel::make(environment());
        model->observe([this](HostModel::Property property) { changes.push_back(property); });
        drive();
    }

    // Ends this run of the model as Quit does and lets its services wind down.
    void endModel() {
        model->quit();
        drive();
        model.reset();
        host.reset();
        network.reset();
        drive();
        changes.clear();
    }

    // A record with a free loopback port, stored before the model starts, so that hosting here
    // never meets another run's listener.
    Pairing storeRecord() {
        port = freeLoopbackPort();
        Pairing record(randomUuid(), "Stored Mac", "127.0.0.1", port, key);
        PairingStore::save(record, "host", *activeKeychain);
        return record;
    }

    void turn() {
        io.restart();
        io.poll();
    }
    // Runs every queue and the sockets until nothing more is due now.
    void drive() {
        for (int idle = 0; idle < 3;) {
            turn();
            std::size_t ran = main->run() + meshQueue->run() + pathQueue->run() + hostQueue->run() +
                              deviceQueue->run() + background->run() + install->run() + microphoneQueue->run();
            idle = ran == 0 ? idle + 1 : 0;
        }
    }
    // Moves every clock on together in small steps.
    void advance(double seconds) {
        const double step = 0.25;
        while (seconds > 1e-9) {
            double now = std::min(step, seconds);
            for (auto* queue : {main.get(), meshQueue.get(), pathQueue.get(), hostQueue.get(), deviceQueue.get(),
                                background.get(), install.get(), microphoneQueue.get()})
                queue->advance(now);
            drive();
            seconds -= now;
        }
    }
    // Runs sockets and queues until `done` holds; the wall-clock bound only keeps a broken test
    // from hanging.
    bool runUntil(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            io.restart();
            io.run_one_for(std::chrono::milliseconds(2));
            drive();
        }
        return true;
    }

    // The node's first poll, then a sign-in completed as the user's browser would; a node that
    // signed in during an earlier run of the model in this test is in already.
    void signInNode() {
        advance(0.5);
        if (model->networkState() == "Running") return;
        ASSERT_EQ(model->networkState(), "NeedsLogin");
        model->signIn();
        drive();
        ASSERT_TRUE(model->authURL()) << "the node offers a sign-in address";
        plane->completeLogin(*model->authURL(), loginName, false);
        advance(2);
        ASSERT_EQ(model->networkState(), "Running");
    }

    bool listening() const { return model->status() == ModelText::listening; }

    TestDevice& device() {
        devices.push_back(std::make_unique<TestDevice>(deviceQueue, port, key, &io));
        devices.back()->connect();
        return *devices.back();
    }

    ControlPlane::Node hostNode() const {
        auto nodes = plane->nodes();
        EXPECT_EQ(nodes.size(), 1u);
        return nodes.empty() ? ControlPlane::Node{} : nodes.front();
    }

    boost::asio::io_context io;
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> meshQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> pathQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> hostQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> deviceQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> background = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> install = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> microphoneQueue = std::make_shared<ManualQueue>();
    MemoryUserDefaults defaults;
    NotificationCenter center;
    std::unique_ptr<CountingKeychain> keychain;
    Keychain* activeKeychain = nullptr;
    bool directEnabled = false;
    std::function<HostDisplaySelection(const HostDisplayRequest&)> selection;
    int installs = 0;
    int terminations = 0;
    AudioObjectID builtIn = 0;
    AudioObjectID plugIn = 0;

    std::shared_ptr<HostSession> host;
    std::shared_ptr<TailnetService> network;
    std::shared_ptr<HostModel> model;
    std::vector<HostModel::Property> changes;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 0x5C);
    std::vector<std::unique_ptr<TestDevice>> devices;
};

}  // namespace kavri::testing
