#include "KavriMac/application/program/kavri_host_app.hpp"

#include "KavriMac/app/host_model.hpp"
#include "KavriMac/application/content/localization_tables.hpp"
#include "KavriMac/application/program/host_model_binding.hpp"
#include "KavriMac/application/program/walkthrough.hpp"
#include "KavriMac/application/qt/app_content.hpp"
#include "KavriMac/application/qt/host_model_adapter.hpp"
#include "KavriMac/application/qt/kavri_images.hpp"
#include "KavriMac/application/qt/kavri_views.hpp"
#include "KavriMac/application/qt/menu_bar_extra.hpp"
#include "KavriMac/application/qt/motion_clock.hpp"
#include "KavriMac/application/qt/qt_main_queue.hpp"
#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "core/uptime.hpp"
#include "platform/bundle/bundle.hpp"
#include "platform/notifications/notification_center.hpp"
#include "platform/user/mac_user.hpp"
#include "platform/workspace/workspace.hpp"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QSocketNotifier>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace kavri {
namespace {

constexpr const char* usage =
    "usage: KavriMac [--walkthrough FOLDER [--keep-running]] [--frame-marker] [--scene desktop|stress]";

// A termination signal asks for Quit, as the menu-bar extra's button does: the handler only
// writes to a pipe, the GUI thread reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// The user's languages, most wanted first; the C locale states none.
std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    if (QLocale::system().language() == QLocale::C) return languages;
    for (const auto& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
    return languages;
}

// The test picture behind --frame-marker. The marker's id is the capture's uptime in milliseconds
// (modulo its 24 bits), so a device on this machine reads capture-to-decoded latency off the
// shared clock.
void paintUptimeMarker(PixelBuffer& frame) {
    auto& plane = frame.planes().front();
    const auto milliseconds = uptimeNanoseconds() / 1'000'000;
    SyntheticFrameMarker::paintBGRA(plane.bytes, frame.width(), frame.height(), plane.bytesPerRow,
                                    static_cast<std::uint32_t>(milliseconds & SyntheticFrameMarker::maximumFrameID));
}

}  // namespace

KavriHostApp::Options KavriHostApp::parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (argument == "--walkthrough" && index + 1 < arguments.size()) options.walkthrough = arguments[++index];
        else if (argument == "--keep-running") options.keepRunning = true;
        else if (argument == "--frame-marker") options.frameMarker = true;
        else if (argument == "--scene" && index + 1 < arguments.size()) {
            const auto scene = screenSceneFromString(arguments[++index]);
            if (!scene) throw std::invalid_argument(usage);
            options.scene = *scene;
        } else throw std::invalid_argument(usage);
    }
    if (options.keepRunning && !options.walkthrough) throw std::invalid_argument(usage);
    return options;
}

int KavriHostApp::run(int argc, char** argv, const Options& options) {
    // Where there is no display the window is built offscreen; the software renderer draws it
    // the same on both.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle("Basic");
    QApplication application(argc, argv);
    QApplication::setApplicationName("KavriMac");
    QApplication::setFont(QFont("NanumGothic", 13));

    MacUser& user = MacUser::current();
    user.showScene(options.scene);
    if (options.frameMarker) user.showPicture(&paintUptimeMarker);
    // The walkthrough starts from a Mac that has not let the program do either yet.
    if (options.walkthrough) {
        user.setScreenRecordingAllowed(false);
        user.setAccessibilityAllowed(false);
    }
    const Bundle& bundle = Bundle::main();
    LocalizationTables::install(bundle, preferredLanguages());

    auto main = std::make_shared<QtMainQueue>();
    auto environment = HostModel::Environment::standard(main);
    environment.terminate = [] { QCoreApplication::quit(); };
    auto model = HostModel::make(std::move(environment));
    HostModelBinding binding(model);
    HostModelAdapter adapter(binding);
    AppContent content(bundle, Workspace::shared().operatingSystemMajorVersion());
    MotionClock clock;
    clock.setReduceMotion(Workspace::shared().accessibilityDisplayShouldReduceMotion());
    KavriViews views(adapter, content, clock, bundle);
    if (!views.window()) return 1;
    MenuBarExtra extra(adapter, KavriImages(bundle).brandIcon());
    // Without a tray to keep the program reachable, closing the window ends it.
    QApplication::setQuitOnLastWindowClosed(!extra.inTray());
    views.window()->setIcon(QIcon(QPixmap::fromImage(KavriImages(bundle).brandIcon())));

    if (::pipe(signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier termination(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, [&adapter] {
        char byte;
        [[maybe_unused]] auto read = ::read(signalPipe[0], &byte, 1);
        adapter.quit();
    });

    std::unique_ptr<Walkthrough> walkthrough;
    if (options.walkthrough)
        walkthrough = std::make_unique<Walkthrough>(*views.window(), extra.menu(), adapter, user, *options.walkthrough,
                                                    options.keepRunning);
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { NotificationCenter::defaultCenter().post(applicationWillTerminateNotification); });
    const int result = QApplication::exec();
    walkthrough.reset();
    return result;
}

}  // namespace kavri
