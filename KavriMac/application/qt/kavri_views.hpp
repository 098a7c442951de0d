#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace kavri {

class AppContent;
class Bundle;
class HostModelAdapter;
class MotionClock;

// Registers the style's QML types under "Kavri"; once per process, before any view is built.
void registerKavriTypes();

// The main window's views: one engine with the model, the texts and the motion clock, the
// image provider, and the window built from Main.qml. The four borrowed objects must outlive
// the views. GUI thread.
class KavriViews {
public:
    KavriViews(HostModelAdapter& host, AppContent& content, MotionClock& clock, const Bundle& bundle);
    ~KavriViews();

    QQmlApplicationEngine& engine() { return *engine_; }
    // The window, or none when Main.qml failed to build.
    QQuickWindow* window() const;

private:
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace kavri
