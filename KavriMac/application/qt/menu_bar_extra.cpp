/*
 * Builds the menu-bar icon and its menu, and keeps the two text lines of the menu in step with the
 * host model. The constructor makes the icon and the whole menu first, then hands both to a tray
 * icon if the system has a tray. After that the model's changed signal leads to update, which
 * reads the texts afresh, while the retry and quit actions call straight into the model.
 */
#include "KavriMac/application/qt/menu_bar_extra.hpp"

#include "KavriMac/application/qt/host_model_adapter.hpp"
#include "core/localization.hpp"

#include <QGuiApplication>
#include <QPixmap>

namespace kavri {
namespace {

// The icon at 18 x 18 points; an empty image of that size when the asset is missing.
QIcon menuBarIcon(const QImage& brandIcon) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1;
    // Counted in device pixels to stay sharp on dense screens: 18 points at a ratio of 2 give 36
    // pixels.
    const int pixels = static_cast<int>(MenuBarExtra::iconPoints * ratio);
    QImage image = brandIcon.isNull()
                       ? QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied)
                       : brandIcon.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (brandIcon.isNull()) image.fill(Qt::transparent);
    // Without the ratio those 36 pixels would count as 36 points, twice the intended size.
    image.setDevicePixelRatio(ratio);
    QIcon icon(QPixmap::fromImage(image));
    // Kept in its own colours in the menu bar, not drawn as a template.
    icon.setIsMask(false);
    return icon;
}

}  // namespace

MenuBarExtra::MenuBarExtra(HostModelAdapter& model, const QImage& brandIcon, QObject* parent)
    : QObject(parent), model_(model), menu_(std::make_unique<QMenu>()), icon_(menuBarIcon(brandIcon)) {
    const auto label = QString::fromStdString(L("카브리"));
    menu_->setObjectName("menuBarExtra");
    menu_->setAccessibleName(label);
    status_ = menu_->addAction(QString());
    status_->setObjectName("menuStatus");
    status_->setEnabled(false);
    summary_ = menu_->addAction(QString());
    summary_->setObjectName("menuDevicesSummary");
    summary_->setEnabled(false);
    auto* retry = menu_->addAction(QString::fromStdString(L("연결 재시도")));
    retry->setObjectName("menuRetry");
    connect(retry, &QAction::triggered, &model_, &HostModelAdapter::retry);
    menu_->addSeparator()->setObjectName("menuDivider");
    auto* quit = menu_->addAction(QString::fromStdString(L("카브리 종료")));
    quit->setObjectName("menuQuit");
    connect(quit, &QAction::triggered, &model_, &HostModelAdapter::quit);
    connect(&model_, &HostModelAdapter::changed, this, &MenuBarExtra::update);
    // The signal covers later changes; the first texts have to be read here.
    update();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>(icon_);
        tray_->setToolTip(label);
        // The tray icon does not take ownership of the menu, so menu_ stays its owner.
        tray_->setContextMenu(menu_.get());
        tray_->show();
    }
}

MenuBarExtra::~MenuBarExtra() {
    if (tray_) tray_->setContextMenu(nullptr);
}

void MenuBarExtra::update() {
    status_->setText(model_.status());
    summary_->setText(model_.devicesSummary());
    summary_->setVisible(model_.hasDevicesSummary());
}

}  // namespace kavri
