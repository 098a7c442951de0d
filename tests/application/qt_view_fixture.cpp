/*
 * Starts one offscreen QApplication for the test program, writes bundle folders to disk, and
 * drives the real window through the object names of its items. ViewHarness::show builds the
 * adapter and the content before the views that refer to them, and close takes them down again.
 * Lookups go through find, which gives null while there is no window. Motion follows a manual
 * clock moved by advance, while click also waits in real time for Qt's own transitions.
 */
#include "tests/application/qt_view_fixture.hpp"

#include "KavriMac/application/qt/kavri_images.hpp"

#include <QApplication>
#include <QBuffer>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

namespace kavri::testing {
namespace {

// One QApplication for the test program, on the offscreen platform with the software renderer.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform is read when the QApplication is constructed, and the graphics API and
        // style must be chosen before the first window or control is loaded, so these calls come
        // first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle("Basic");
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and outlast this function.
        static int argc = 1;
        static char name[] = "kavri-view-tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    // Ends the application while the test program is still running normally, not during the
    // destruction of static objects.
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

TestBundle::TestBundle() : bundle_(root_) {
    std::filesystem::create_directories(root_ / "Contents" / "Resources");
}

void TestBundle::writeInfo(const std::string& xml) { std::ofstream(root_ / "Contents" / "Info.plist") << xml; }

void TestBundle::writeResource(const std::string& fileName, const std::string& bytes) {
    std::ofstream(root_ / "Contents" / "Resources" / fileName, std::ios::binary) << bytes;
}

// A single solid colour lets a test compare a pixel for exact equality after the icon has been
// scaled.
void TestBundle::writeBrandIcon() {
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(40, 120, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.save(&buffer, "PNG");
    writeResource("BrandIcon.png", bytes.toStdString());
}

ViewTest::ViewTest() {
    port.current.status = "연결 준비 중";
    port.current.networkState = "Starting";
}

void ViewHarness::show(HostModelPort& port) {
    adapter_ = std::make_unique<HostModelAdapter>(port);
    content_ = std::make_unique<AppContent>(bundle_, 15);
    views_ = std::make_unique<KavriViews>(*adapter_, *content_, clock, bundle_);
    window = views_->window();
    ASSERT_NE(window, nullptr) << "Main.qml did not build";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    advance(2);
}

// The views hold references to the adapter and the content, so they go first. The destructor calls
// this too; after an earlier close, or without a show, the resets find nothing to release.
void ViewHarness::close() {
    window = nullptr;
    views_.reset();
    adapter_.reset();
    content_.reset();
    // The window's scene graph and textures go with its deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The clock takes an absolute time, so the steps are summed: show ends at 2, and advance(0.05)
// then sets 2.05. A step of 0 keeps the time but still delivers waiting events.
void ViewHarness::advance(double seconds) {
    time_ += seconds;
    clock.setTime(time_);
    QCoreApplication::processEvents();
}

namespace {

// Searches both trees: the objects' own children and, for items, their visual children (the
// delegates a repeater makes have no object parent).
QObject* search(QObject* root, const QString& name, std::set<QObject*>& seen) {
    // An object can be reached both as a child and as a visual child; the set makes the second
    // visit end at once.
    if (!root || !seen.insert(root).second) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->children())
        if (auto* found = search(child, name, seen)) return found;
    if (auto* visual = qobject_cast<QQuickItem*>(root))
        for (auto* child : visual->childItems())
            if (auto* found = search(child, name, seen)) return found;
    return nullptr;
}

}  // namespace

QObject* ViewHarness::find(const std::string& name) const {
    if (!window) return nullptr;
    std::set<QObject*> seen;
    const auto wanted = QString::fromStdString(name);
    if (auto* found = search(window, wanted, seen)) return found;
    // The window is not an item, so the first search follows just its object children from the
    // top. This one starts at the content item to reach the visual tree, and the shared set skips
    // what was already visited.
    return search(window->contentItem(), wanted, seen);
}

QQuickItem* ViewHarness::item(const std::string& name) const { return qobject_cast<QQuickItem*>(find(name)); }

bool ViewHarness::shown(const std::string& name) const {
    auto* found = item(name);
    return found && found->isVisible();
}

std::string ViewHarness::text(const std::string& name) const {
    auto* found = find(name);
    // The marker makes a missing item visible in a failed comparison, where an empty string could
    // pass for an item without text.
    if (!found) return "<missing " + name + ">";
    return found->property("text").toString().toStdString();
}

QImage ViewHarness::grab() {
    QCoreApplication::processEvents();
    return window->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

QRectF ViewHarness::sceneRect(const std::string& name) const {
    auto* target = item(name);
    if (!target) return {};
    return target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
}

// Compares a grab with the item against one where its opacity is 0. Opacity is used because an
// invisible item would drop out of its layout and move its neighbours, which would then count as
// changed pixels. Children fade with the item, so their pixels belong to the box.
QRect ViewHarness::drawnRect(const std::string& name) {
    auto* target = item(name);
    if (!target) return {};
    grab();  // a grab lays the window out; the window may grow
    const auto with = grab();
    const double opacity = target->opacity();
    target->setOpacity(0);
    const auto without = grab();
    target->setOpacity(opacity);
    grab();
    // Starts empty and grows by one pixel at a time: changes at (3, 4) and (10, 6) give a box at
    // (3, 4), 8 wide and 3 high.
    QRect box;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

void ViewHarness::scrollIntoView(QQuickItem* target) {
    // Every scrolling area around the item moves so that the item's middle is in view, as a
    // user scrolls before clicking.
    for (auto* area = target->parentItem(); area; area = area->parentItem()) {
        // Matched by class name because Qt keeps the QQuickFlickable type in its private headers.
        auto* flickable = area->inherits("QQuickFlickable") ? area : nullptr;
        if (!flickable) continue;
        auto* contents = flickable->property("contentItem").value<QQuickItem*>();
        if (!contents) continue;
        const double middle = target->mapToItem(contents, QPointF(0, target->height() / 2)).y();
        const double viewHeight = flickable->height();
        const double contentHeight = flickable->property("contentHeight").toDouble();
        // With a view 400 high, contents 1000 high and the item's middle at 900, centring asks for
        // 700 and the clamp gives 600, the furthest scroll. Contents shorter than the view give an
        // upper bound of 0.
        const double wanted = std::clamp(middle - viewHeight / 2, 0.0, std::max(0.0, contentHeight - viewHeight));
        flickable->setProperty("contentY", wanted);
    }
    QCoreApplication::processEvents();
}

void ViewHarness::click(const std::string& name) {
    auto* target = item(name);
    ASSERT_NE(target, nullptr) << name;
    ASSERT_TRUE(target->isVisible()) << name << " is hidden";
    // Qt's own transitions (a page pushed onto a stack) run on real time, not the motion clock:
    // the item is clicked once it stands still inside the window.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This point lies outside the window, so the first pass cannot match. A click needs two looks
    // in a row, 20 ms apart, with the same centre.
    QPointF centre(-1, -1);
    for (;;) {
        scrollIntoView(target);
        const QPointF now = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        const bool inside = QRectF(QPointF(0, 0), window->size()).contains(now);
        if (inside && now == centre) break;
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << name << " never stands still in the window";
        centre = now;
        QTest::qWait(20);
    }
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    advance(1);
}

}  // namespace kavri::testing
