#pragma once

// Offscreen view tests: a QApplication on the offscreen platform with the software renderer,
// the real views over a model port, a manual motion clock, and a bundle folder made for the test.

#include "KavriMac/application/qt/app_content.hpp"
#include "KavriMac/application/qt/host_model_adapter.hpp"
#include "KavriMac/application/qt/kavri_views.hpp"
#include "KavriMac/application/qt/motion_clock.hpp"
#include "platform/bundle/bundle.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kavri::testing {

// The model's state as a test sets it, and every action the views call, in order.
class RecordingPort final : public HostModelPort {
public:
    HostViewState current;
    std::vector<std::string> calls;

    HostViewState state() const override { return current; }
    void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }
    // Publishes a changed state.
    void publish(const HostViewState& state) {
        current = state;
        if (onChange_) onChange_();
    }

    void signIn() override { calls.push_back("signIn"); }
    void logoutFromTailnet() override { calls.push_back("logoutFromTailnet"); }
    void permission(bool accessibility) override { calls.push_back(accessibility ? "permission(true)" : "permission(false)"); }
    void retry() override { calls.push_back("retry"); }
    void quit() override { calls.push_back("quit"); }
    void setUseVirtualIPadDesktop(bool on) override { calls.push_back(on ? "useVirtualIPadDesktop(true)" : "useVirtualIPadDesktop(false)"); }
    void clearAccountError() override {
        calls.push_back("clearAccountError");
        current.accountError.reset();
        if (onChange_) onChange_();
    }
    void setOpenAtLogin(bool on) override { calls.push_back(on ? "openAtLogin(true)" : "openAtLogin(false)"); }
    void setStandby(bool on) override { calls.push_back(on ? "standby(true)" : "standby(false)"); }
    void refreshAutoLaunch() override { calls.push_back("refreshAutoLaunch"); }
    void openURL(const std::string& url) override { calls.push_back("open " + url); }

private:
    std::function<void()> onChange_;
};

// A bundle folder in a temporary directory: Info.plist and resources as a test writes them.
class TestBundle {
public:
    TestBundle();
    void writeInfo(const std::string& xml);
    void writeResource(const std::string& fileName, const std::string& bytes);
    void writeBrandIcon();
    const FolderBundle& bundle() const { return bundle_; }
    const std::filesystem::path& root() const { return root_; }

private:
    const TemporaryFolder temporary_{"kavri-view"};
    const std::filesystem::path root_ = temporary_.path();
    FolderBundle bundle_;
};

// The real window over a port, with items found by name and clicked as a user would.
class ViewHarness {
public:
    // `bundle` must outlive the harness.
    explicit ViewHarness(const Bundle& bundle) : bundle_(bundle) {}
    ~ViewHarness() { close(); }

    // Builds the window for the port's current state and lets the pop-in settle; `port` must
    // outlive the window.
    void show(HostModelPort& port);
    void close();
    // Moves the motion clock forward and lets Qt draw and deliver.
    void advance(double seconds);

    QObject* find(const std::string& name) const;
    QQuickItem* item(const std::string& name) const;
    // Whether the item and all its parents are visible.
    bool shown(const std::string& name) const;
    std::string text(const std::string& name) const;
    // Clicks the named item at its centre, then lets the press sequence run out.
    void click(const std::string& name);
    void scrollIntoView(QQuickItem* target);
    // The window as drawn now.
    QImage grab();
    QQmlEngine& engine() { return views_->engine(); }
    // The item's rectangle in the window.
    QRectF sceneRect(const std::string& name) const;
    // Where the item's pixels are drawn in a window grab: the bounding box of what changes
    // when the item is hidden (empty when it draws nothing).
    QRect drawnRect(const std::string& name);

    MotionClock clock{MotionClock::Mode::manual};
    QQuickWindow* window = nullptr;

private:
    const Bundle& bundle_;
    std::unique_ptr<HostModelAdapter> adapter_;
    std::unique_ptr<AppContent> content_;
    std::unique_ptr<KavriViews> views_;
    double time_ = 0;
};

class ViewTest : public ::testing::Test {
protected:
    ViewTest();

    void show() { views.show(port); }
    void advance(double seconds) { views.advance(seconds); }
    QObject* find(const std::string& name) const { return views.find(name); }
    QQuickItem* item(const std::string& name) const { return views.item(name); }
    bool shown(const std::string& name) const { return views.shown(name); }
    std::string text(const std::string& name) const { return views.text(name); }
    void click(const std::string& name) { views.click(name); }
    void publish(const HostViewState& state) { port.publish(state); }
    QRectF sceneRect(const std::string& name) const { return views.sceneRect(name); }
    QRect drawnRect(const std::string& name) { return views.drawnRect(name); }

    RecordingPort port;
    TestBundle bundle;
    ViewHarness views{bundle.bundle()};
};

}  // namespace kavri::testing
