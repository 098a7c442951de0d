/*
 * Plays a user at the window, from sign-in through the two permissions to a connection and its
 * end, leaving pictures and a log in a folder. A change in the model restarts a timer; when it
 * runs out, settled() derives the stage from the model, takes a picture if the stage is new and
 * lets act() do its step. That step can change the model, which starts the next round. Finished
 * steps are remembered, so a stage seen again does not repeat its step.
 */
#include "KavriMac/application/program/walkthrough.hpp"

#include "KavriMac/application/qt/host_model_adapter.hpp"
#include "platform/user/mac_user.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>

#include <cstdio>

// QtGui's entry for window-system mouse input, the one its own test library drives: events
// made here reach the window as a real pointer's would, hover included.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace kavri {
namespace {

// Long enough for a pop-in, a press and the 2-second permission tick's redraw to settle.
constexpr int settleMilliseconds = 900;

}  // namespace

// The folder must exist by now, since opening the log creates the file but not its folder. Lines
// are added to a log already there.
Walkthrough::Walkthrough(QQuickWindow& window, QMenu& menu, HostModelAdapter& model, MacUser& user,
                         std::filesystem::path folder, bool keepRunning)
    : window_(window), menu_(menu), model_(model), user_(user), folder_(std::move(folder)), keepRunning_(keepRunning),
      log_(folder_ / "events.log", std::ios::app) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, &Walkthrough::settled);
    // Starting a running timer begins its wait anew, so a burst of changes ends in one settled()
    // call, 900 ms after the last.
    connect(&model_, &HostModelAdapter::changed, this, [this] { settle_.start(); });
    // A model already at rest may send no change, so the first round is started here.
    settle_.start();
}

// Tests from the furthest state back, as several can hold at once: a model that is running and
// signed in, with input allowed, is "ready" and not "signed-in".
std::string Walkthrough::stage() const {
    if (model_.connected()) return "connected";
    if (model_.running()) return model_.inputAllowed() ? "ready" : "ready-without-input";
    if (model_.signedInForUI()) return model_.screenAllowed() ? "signed-in-screen-allowed" : "signed-in";
    if (model_.loginRequestPending()) return "signing-in";
    if (model_.hasAuthURL()) return "sign-in-address";
    if (model_.networkState() == "Starting") return "starting";
    return "needs-sign-in";
}

void Walkthrough::settled() {
    auto now = stage();
    // When the device has left, stage() falls back to a name such as "ready", whose step is
    // already done. The ending gets its own name until act() has recorded it.
    if (done_.count("streamed") && !model_.connected() && !done_.count("after-stream")) now = "after-stream";
    if (now != shown_) {
        shown_ = now;
        screenshot(now);
    }
    act(now);
}

// Stages without a branch, such as "starting", "signing-in" and "signed-in-screen-allowed", just
// wait for the next change.
void Walkthrough::act(const std::string& stage) {
    // True only on the first call for a step. The callers compare the stage first, so a step is
    // not used up in another stage; it is recorded before its click and counts as done even if the
    // item is missing.
    auto once = [this](const std::string& step) { return done_.insert(step).second; };
    if (stage == "needs-sign-in" && once("sign-in")) {
        click("signInRow");
    } else if (stage == "sign-in-address" && once("open-address")) {
        click("signInRow");
        if (const auto opened = user_.lastOpenedAddress()) {
            std::ofstream(folder_ / "browser.txt") << *opened << "\n";
            note("browser " + *opened);
        }
    } else if (stage == "signed-in" && once("screen-recording")) {
        // The click comes before the switch, in the order a user would meet them: the application
        // asks, then the permission is given.
        click("screenRecordingRow");
        user_.setScreenRecordingAllowed(true);
        note("allowed screen recording in its settings pane");
    } else if (stage == "ready-without-input" && once("accessibility")) {
        click("accessibilityRow");
        user_.setAccessibilityAllowed(true);
        note("allowed Accessibility in its settings pane");
    } else if (stage == "ready" && once("ready")) {
        note("ready");
    } else if (stage == "connected" && once("streamed")) {
        note("connected");
    } else if (stage == "after-stream" && once("after-stream")) {
        note("device left");
        click("aboutButton");
        // The wait lets the sheet opened by the click settle before its picture. With this object
        // as context, the call is dropped if the walkthrough is destroyed first.
        QTimer::singleShot(settleMilliseconds, this, [this] {
            screenshot("about");
            click("aboutDone");
            if (keepRunning_) {
                note("done; keeps running until closed");
                return;
            }
            note("done");
            // Quits through the menu's own action, found by its object name, so that path is
            // exercised too.
            for (auto* action : menu_.actions())
                if (action->objectName() == "menuQuit") action->trigger();
        });
    }
}

bool Walkthrough::click(const char* name) {
    auto* item = window_.findChild<QQuickItem*>(name);
    // findChild follows QObject parents, which need not match the visual nesting, so the content
    // item is tried as a second starting point.
    if (!item) item = window_.contentItem()->findChild<QQuickItem*>(name);
    if (!item || !item->isVisible()) {
        note(std::string("missing ") + name);
        return false;
    }
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF corner(1, 1);
    // The state holds the buttons still down after the event: left for the press, none for the
    // release. The button that changed is passed separately below.
    struct Step {
        QPointF at;
        Qt::MouseButtons state;
        QEvent::Type type;
    };
    // Onto the item, press, release, and on to the window's corner so nothing stays hovered.
    for (const auto& step : {Step{middle, Qt::NoButton, QEvent::MouseMove},
                             Step{middle, Qt::LeftButton, QEvent::MouseButtonPress},
                             Step{middle, Qt::NoButton, QEvent::MouseButtonRelease},
                             Step{corner, Qt::NoButton, QEvent::MouseMove}}) {
        // The time carries on from one click to the next, so later events never bear an earlier
        // time.
        timestamp_ += 20;
        qt_handleMouseEvent(&window_, step.at, window_.mapToGlobal(step.at.toPoint()), step.state,
                            step.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, step.type, Qt::NoModifier,
                            timestamp_);
        // Lets the window handle each event before the next is sent, so the hover is in place when
        // the press arrives.
        QCoreApplication::processEvents();
    }
    note(std::string("clicked ") + name);
    return true;
}

void Walkthrough::screenshot(const std::string& stage) {
    char number[16];  // room for any int, so the name is never cut
    // Two digits keep the files in order of taking when sorted by name: the seventh picture, at
    // stage "ready", is "07-ready.png".
    std::snprintf(number, sizeof number, "%02d", ++shots_);
    const auto file = folder_ / (std::string(number) + "-" + stage + ".png");
    const QImage picture = window_.grabWindow();
    if (picture.save(QString::fromStdString(file.string()), "PNG")) note("screenshot " + file.filename().string());
    else note("screenshot failed " + file.filename().string());
}

void Walkthrough::note(const std::string& line) {
    // std::endl flushes each line, so the log can be followed during the run and keeps its lines
    // if the program stops abruptly.
    log_ << line << std::endl;
}

}  // namespace kavri
