#pragma once

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace kavri {

class HostModelAdapter;

// The menu-bar extra: the brand icon at 18 x 18 points in its own colours, and a menu of the
// status line, the devices summary while there is one, retry, a divider and quit. The menu and
// its actions exist and act whether or not this system has a tray to show the icon in. GUI
// thread; the adapter must outlive the extra.
class MenuBarExtra final : public QObject {
    Q_OBJECT

public:
    static constexpr int iconPoints = 18;

    MenuBarExtra(HostModelAdapter& model, const QImage& brandIcon, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    QMenu& menu() { return *menu_; }
    // Whether the icon is shown in a tray.
    bool inTray() const { return tray_ != nullptr && tray_->isVisible(); }
    const QIcon& icon() const { return icon_; }
    QString accessibleLabel() const { return menu_->accessibleName(); }

private:
    void update();

    HostModelAdapter& model_;
    std::unique_ptr<QMenu> menu_;
    QAction* status_;
    QAction* summary_;
    QIcon icon_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace kavri
