/*
 * Fills in the environment the program itself runs with, giving each kind of work its own queue
 * and leaving the other members unset so that their defaults apply.
 */
#include "KavriMac/host/host_session_environment.hpp"

#include "KavriMac/media/screen_source.hpp"
#include "core/asio_queue.hpp"
#include "platform/workspace/pasteboard.hpp"

namespace kavri {

HostSessionEnvironment HostSessionEnvironment::system(std::shared_ptr<Queue> main) {
    HostSessionEnvironment environment;
    environment.queue = std::make_shared<AsioQueue>("orbitlane.kavri.host");
    environment.main = std::move(main);
    environment.background = std::make_shared<AsioQueue>("orbitlane.kavri.host.background");
    environment.userInitiated = std::make_shared<AsioGlobalQueue>();
    environment.capture = std::make_shared<AsioQueue>("orbitlane.kavri.host.capture");
    environment.pasteboard = Pasteboard::general();
    // Stored as a function, so permission is looked up at each call.
    environment.screenRecordingPermitted = &ScreenSource::permissionGranted;
    return environment;
}

}  // namespace kavri
