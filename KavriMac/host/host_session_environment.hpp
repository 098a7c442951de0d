#pragma once

#include <functional>
#include <memory>

#include "core/calendar_date.hpp"
#include "core/queue.hpp"

namespace boost::asio {
class io_context;
}

namespace kavri {

class MacSystemActions;
class Pasteboard;
struct ClipboardContext;
struct ClipboardFiles;
class ServiceRegistry;

// The queues and platform services a host session and its pipelines run with. The session
// keeps its environment for its whole life, so every queue here outlives what uses it.
struct HostSessionEnvironment {
    // The session queue "orbitlane.kavri.host": listeners, peers, pipelines and their timers.
    std::shared_ptr<Queue> queue;
    // The application's main queue: brightness, the apps action, the pasteboard.
    std::shared_ptr<Queue> main;
    // Work of seconds that must not hold the session queue: window recovery and resizing.
    std::shared_ptr<Queue> background;
    // A global queue of user-initiated quality, concurrent in the program: the Notification
    // Center action and the system actions' time limit, which neither a running action nor
    // `background` may hold back.
    std::shared_ptr<Queue> userInitiated;
    // Where screen capture starts, retargets and stops, which wait on the capture framework;
    // none: `background`.
    std::shared_ptr<Queue> capture;
    // The encoder clean-up pool's worker; none: the pool makes its own serial one.
    std::shared_ptr<Queue> encoderCleanup;
    // Where sockets run; the process's pool when none. Must outlive the session.
    boost::asio::io_context* io = nullptr;
    // None: the general pasteboard.
    std::shared_ptr<Pasteboard> pasteboard;
    // File access for clipboard items, whose queue checks and opens pushed files and saves
    // received ones; none: the real file system on "orbitlane.kavri.clipboard-files".
    std::shared_ptr<const ClipboardFiles> clipboardFiles;
    // Where received and copied pictures are decoded and converted; none:
    // "orbitlane.kavri.clipboard-pictures".
    std::shared_ptr<Queue> clipboardPictures;
    // None: the default actions on `main` and `userInitiated`.
    std::function<std::unique_ptr<MacSystemActions>()> makeSystemActions;
    // None: the screen-capture preflight.
    std::function<bool()> screenRecordingPermitted;
    // The calendar date the direct route's handshake throttle counts with; none: the system's.
    std::function<CalendarDate()> calendar;
    // Where the direct listener is advertised; none: the machine's registry.
    std::shared_ptr<ServiceRegistry> services;

    // The host's own: queues on the shared pool, the general pasteboard, and `main` from the
    // application.
    static HostSessionEnvironment system(std::shared_ptr<Queue> main);

    // The clipboard's queues, pasteboard and file access, each default filled in.
    ClipboardContext clipboardContext() const;
    ClipboardFiles clipboardFileAccess() const;
};

}  // namespace kavri
