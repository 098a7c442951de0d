#pragma once

#include <QMenu>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kavri {

class HostModelAdapter;
class MacUser;

// The run command's user at the window: keeps a screenshot of the window in every state it
// passes through, and does what the user does there, by the items' names: asks to sign in, opens
// the sign-in address in the browser (the run command's browser takes it from browser.txt),
// turns on both permissions in the settings panes that open, waits for a device to come and go,
// looks at the About sheet and, unless asked to stay, quits through the menu-bar extra.
// Writes what happens, one line each, to events.log. GUI thread; everything borrowed must
// outlive it. `user` is the person at the Mac, who reads the address and turns the switches.
class Walkthrough final : public QObject {
    Q_OBJECT

public:
    Walkthrough(QQuickWindow& window, QMenu& menu, HostModelAdapter& model, MacUser& user, std::filesystem::path folder,
                bool keepRunning);

private:
    // The state the window shows, as a screenshot's name.
    std::string stage() const;
    void settled();
    void act(const std::string& stage);
    // Presses and releases the mouse at the middle of the named item; false when it is missing.
    bool click(const char* name);
    void screenshot(const std::string& stage);
    void note(const std::string& line);

    QQuickWindow& window_;
    QMenu& menu_;
    HostModelAdapter& model_;
    MacUser& user_;
    const std::filesystem::path folder_;
    const bool keepRunning_;
    std::ofstream log_;
    QTimer settle_;
    std::string shown_;
    std::set<std::string> done_;
    int shots_ = 0;
    int timestamp_ = 0;
};

}  // namespace kavri
