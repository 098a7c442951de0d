/*
 * Builds the QML side of the window. The constructor registers the types, sets the context objects
 * and the image provider, and only then loads Main.qml, whose bindings need all of them. The
 * engine owns the loaded window, so it goes away with this object.
 */
#include "KavriMac/application/qt/kavri_views.hpp"

#include "KavriMac/application/qt/app_content.hpp"
#include "KavriMac/application/qt/button_chrome_item.hpp"
#include "KavriMac/application/qt/host_model_adapter.hpp"
#include "KavriMac/application/qt/kavri_images.hpp"
#include "KavriMac/application/qt/motion_clock.hpp"
#include "KavriMac/application/qt/motion_items.hpp"

#include <QQmlContext>
#include <QtQml>

namespace kavri {

void registerKavriTypes() {
    // The static's initialiser runs once, so further calls, such as from a second KavriViews,
    // register nothing again.
    static const bool registered = [] {
        qmlRegisterType<BounceMotionItem>("Kavri", 1, 0, "BounceMotion");
        qmlRegisterType<ToggleKnobItem>("Kavri", 1, 0, "ToggleKnob");
        qmlRegisterType<PopInItem>("Kavri", 1, 0, "PopInMotion");
        qmlRegisterType<ButtonChromeItem>("Kavri", 1, 0, "ButtonChrome");
        qmlRegisterSingletonType<ButtonSurfaceConstants>("Kavri", 1, 0, "KavriButtonSurface",
                                                         [](QQmlEngine*, QJSEngine*) { return new ButtonSurfaceConstants; });
        qmlRegisterUncreatableType<MotionClock>("Kavri", 1, 0, "MotionClock", "the application's clock");
        return true;
    }();
    (void)registered;
}

KavriViews::KavriViews(HostModelAdapter& host, AppContent& content, MotionClock& clock, const Bundle& bundle)
    : engine_(std::make_unique<QQmlApplicationEngine>()) {
    registerKavriTypes();
    engine_->rootContext()->setContextProperty("host", &host);
    engine_->rootContext()->setContextProperty("kavri", &content);
    engine_->rootContext()->setContextProperty("kavriClock", &clock);
    // The engine takes ownership of the provider and deletes it, so it is not kept here.
    engine_->addImageProvider(KavriImages::providerName, new KavriImages(bundle));
    engine_->load(QUrl("qrc:/kavri/Main.qml"));
}

KavriViews::~KavriViews() = default;

// Null also when the first root object is not a QQuickWindow. The caller does not own the result.
QQuickWindow* KavriViews::window() const {
    const auto roots = engine_->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

}  // namespace kavri
