#include "KavriMac/app/host_model.hpp"

#include "KavriMac/diagnostics/video_diagnostic_trace_capture.hpp"
#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/displays/host_virtual_display.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/media/virtual_microphone.hpp"
#include "KavriMac/mesh/auto_launch_controller.hpp"
#include "KavriMac/mesh/tailnet_service.hpp"
#include "core/asio_queue.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/tailnet/control_plane.hpp"
#include "platform/workspace/main_thread.hpp"
#include "platform/workspace/user_folders.hpp"

#include <string_view>

namespace kavri {

// The model writes the option under the key the display selection reads.
static_assert(std::string_view(HostModel::preferenceKey) == HostVirtualDisplay::preferenceKey);

// The program's services on this machine: the production queues, the simulated Mac and the
// simulated tailnet, whose coordination server is the mesh service's login server.
HostModel::Environment HostModel::Environment::standard(std::shared_ptr<Queue> main) {
    Environment environment;
    environment.main = main;
    // The display and window code ask which thread is the main one.
    MainThread::install(main);
    environment.displaySelection = &HostVirtualDisplay::makeSelection;
    environment.install = std::make_shared<AsioQueue>("orbitlane.kavri.microphone-install");
    environment.makeHost = [main] { return HostSession::make(HostSessionEnvironment::system(main)); };
    environment.makeMicrophone = [] {
        return VirtualMicrophone::create(std::make_shared<AsioQueue>(std::string(VirtualMicrophone::queueLabel)));
    };
    environment.makeNetwork = [main] { return TailnetService::make(TailnetService::standardEnvironment(main)); };
    environment.makeAutoLaunch = [] { return std::make_unique<AutoLaunchController>(); };
    environment.installMicrophone = [] { return VirtualMicrophone::installIfNeeded(); };
    environment.applicationSupport = UserFolders::applicationSupport();
    environment.keychain = &Keychain::system();
    environment.defaults = &UserDefaults::standard();
    environment.directEnabled = [] { return DirectFeature::enabled(DirectFeature::processEnvironment()); };
    environment.loginHost = ControlPlane::loginHost;
    environment.makeDiagnosticTraceCapture = [] {
        return VideoDiagnosticTraceCapture::make(
            VideoDiagnosticLaunchOptions::load(DirectFeature::processEnvironment(), std::nullopt), VideoFrameTraceRole::host,
            uuidText(randomUuid()));
    };
    return environment;
}

}  // namespace kavri
