// The menu-bar extra on a system without a tray: its menu is there and acts all the same.
#include "KavriMac/application/qt/kavri_images.hpp"
#include "KavriMac/application/qt/menu_bar_extra.hpp"
#include "tests/application/qt_view_fixture.hpp"

#include <QAction>
#include <QSystemTrayIcon>

namespace kavri {
namespace {

using testing::RecordingPort;

struct Entry {
    std::string name;
    std::string text;
    bool separator;
};

// Lists what a user would see, in menu order. A hidden action is left out, so an entry that is
// merely made invisible counts as absent, and comparing the names also checks their order.
std::vector<Entry> visibleEntries(QMenu& menu) {
    std::vector<Entry> entries;
    for (auto* action : menu.actions())
        if (action->isVisible())
            entries.push_back({action->objectName().toStdString(), action->text().toStdString(), action->isSeparator()});
    return entries;
}

// Looks through hidden actions too and returns the first with that object name, or null when there
// is none. The callers dereference the result directly, so they must ask for names the menu holds.
QAction* action(QMenu& menu, const char* name) {
    for (auto* entry : menu.actions())
        if (entry->objectName() == name) return entry;
    return nullptr;
}

TEST(MenuBarExtraTest, ShowsTheStatusAndTheSummaryOnlyWhileThereIsOne) {
    RecordingPort port;
    port.current.status = "연결 대기 중";
    HostModelAdapter model(port);
    MenuBarExtra extra(model, QImage());
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    EXPECT_FALSE(extra.inTray());
    struct Row {
        const char* name;
        std::optional<std::string> summary;
        std::vector<std::string> entries;
    };
    // The rows run in order on one extra and are not independent: the summary is absent, then
    // appears, then goes again, so both adding and removing it are checked as live updates.
    const Row rows[] = {
        {"no summary", std::nullopt, {"menuStatus", "menuRetry", "menuDivider", "menuQuit"}},
        {"two devices", "iPad · 화면, iPhone · 트랙패드", {"menuStatus", "menuDevicesSummary", "menuRetry", "menuDivider", "menuQuit"}},
        {"summary gone", std::nullopt, {"menuStatus", "menuRetry", "menuDivider", "menuQuit"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from the current state keeps the status and the other fields, so the summary is
        // the one thing that changes between rows.
        auto state = port.current;
        state.devicesSummary = row.summary;
        port.publish(state);
        std::vector<std::string> names;
        for (const auto& entry : visibleEntries(extra.menu())) names.push_back(entry.name);
        EXPECT_EQ(names, row.entries);
        if (row.summary) {
            EXPECT_EQ(action(extra.menu(), "menuDevicesSummary")->text().toStdString(), *row.summary);
        }
    }
    // A changed status has to reach the existing menu action; the extra is not rebuilt.
    auto state = port.current;
    state.status = "연결됨";
    port.publish(state);
    EXPECT_EQ(action(extra.menu(), "menuStatus")->text().toStdString(), "연결됨");
}

TEST(MenuBarExtraTest, TextsAndActionsWithoutATray) {
    RecordingPort port;
    HostModelAdapter model(port);
    MenuBarExtra extra(model, QImage());
    const std::pair<const char*, const char*> texts[] = {{"menuRetry", "연결 재시도"}, {"menuQuit", "카브리 종료"}};
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(action(extra.menu(), name)->text().toStdString(), text);
    }
    EXPECT_EQ(extra.accessibleLabel().toStdString(), "카브리");
    EXPECT_TRUE(action(extra.menu(), "menuDivider")->isSeparator());
    action(extra.menu(), "menuRetry")->trigger();
    action(extra.menu(), "menuQuit")->trigger();
    // The calls are read straight after the triggers with no event processing between, so an
    // action must reach the port before trigger returns. The port records calls in order, hence
    // retry before quit.
    EXPECT_EQ(port.calls, (std::vector<std::string>{"retry", "quit"}));
}

TEST(MenuBarExtraTest, IconIsEighteenPointsWithOrWithoutTheAsset) {
    RecordingPort port;
    HostModelAdapter model(port);
    testing::TestBundle withIcon;
    withIcon.writeBrandIcon();
    // The first image is null and the second is the 64 by 64 brand icon, so the second pass also
    // shows that a larger asset is brought down to 18 by 18.
    for (const auto& icon : {QImage(), KavriImages(withIcon.bundle()).brandIcon()}) {
        SCOPED_TRACE(icon.isNull() ? "no asset" : "asset");
        MenuBarExtra extra(model, icon);
        const auto sizes = extra.icon().availableSizes();
        ASSERT_EQ(sizes.size(), 1);
        EXPECT_EQ(sizes.front(), QSize(18, 18));
        // The pixel at (9, 9) lies in the middle of the 18 by 18 image. The asset is filled with a
        // single colour, so scaling does not alter that pixel and it can be compared exactly.
        const auto pixels = extra.icon().pixmap(18, 18).toImage();
        // The asset keeps its own colours; without one the image is empty.
        EXPECT_EQ(pixels.pixelColor(9, 9).alpha(), icon.isNull() ? 0 : 255);
        if (!icon.isNull()) {
            EXPECT_EQ(pixels.pixelColor(9, 9), QColor(40, 120, 220));
        }
    }
}

}  // namespace
}  // namespace kavri
