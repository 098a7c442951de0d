// The bounce button's five chromes on screen, in each state, as a window grab sees them. With
// KAVRI_VIEW_GRABS set to a folder, the page of every chrome in its states is saved there.
#include "tests/application/qt_view_fixture.hpp"

#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTest>

#include <cmath>

namespace kavri {
namespace {

using testing::ViewTest;

// The window's background, under every chrome.
const QColor background(32, 40, 64);

// The tests find these items by objectName and by names built on it, such as dropButtonChrome. The
// row starts at (100, 32), which leaves (1, 1) free for parking the pointer, and the wide spacing
// keeps neighbours out of a 150-wide crop around a button's middle.
const char* const gallery = R"(
import QtQuick
import QtQuick.Window
import Kavri

Window {
    id: page
    width: 1200
    height: 110
    color: "#202840"
    visible: true
    property int clicks: 0
    Row {
        x: 100
        y: 32
        spacing: 110
        KavriButton {
            objectName: "plainButton"
            KavriButtonLabel { objectName: "plainLabel"; text: "Plain" }
            onClicked: page.clicks++
        }
        KavriButton {
            objectName: "glassButton"
            chrome: ButtonChrome.Glass
            KavriButtonLabel { objectName: "glassLabel"; text: "Glass" }
            onClicked: page.clicks++
        }
        KavriButton {
            objectName: "accentButton"
            chrome: ButtonChrome.AccentGlass
            KavriButtonLabel { text: "Accent glass" }
            onClicked: page.clicks++
        }
        KavriButton {
            objectName: "dropButton"
            chrome: ButtonChrome.Drop
            SymbolImage { name: "checkmark"; pointSize: 14 }
            onClicked: page.clicks++
        }
        KavriButton {
            objectName: "selectionButton"
            chrome: ButtonChrome.MacSelection
            KavriButtonLabel { text: "Mac selection" }
            onClicked: page.clicks++
        }
    }
}
)";

const char* const buttons[] = {"plainButton", "glassButton", "accentButton", "dropButton", "selectionButton"};

// Each open() adds a window with its own AppContent and context to the three lists, so one test
// can hold two systems at once on the same engine. A window uses its context and the context
// points at its content, so they must go in the order window, context, content.
class ButtonChromeTest : public ViewTest {
protected:
    // The gallery on a system of `systemMajorVersion`, in the views' engine.
    QQuickWindow* open(int systemMajorVersion) {
        // The context property set below is a plain pointer that the context does not own, so the
        // list keeps the content alive.
        contents_.push_back(std::make_unique<AppContent>(bundle.bundle(), systemMajorVersion));
        contexts_.push_back(std::make_unique<QQmlContext>(views.engine().rootContext()));
        contexts_.back()->setContextProperty("kavri", contents_.back().get());
        QQmlComponent component(&views.engine());
        component.setData(gallery, QUrl("qrc:/kavri/ButtonChromeGallery.qml"));
        auto* made = component.create(contexts_.back().get());
        // An ASSERT macro returns without a value and cannot be used here, so a failure is
        // reported and a null window is returned for the caller to assert on.
        EXPECT_NE(made, nullptr) << component.errorString().toStdString();
        windows_.emplace_back(qobject_cast<QQuickWindow*>(made));
        auto* window = windows_.back().get();
        if (!window) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        advance(1);
        return window;
    }
    // Releases users before what they use, then runs the deletions put off with deleteLater, which
    // would otherwise wait for an event loop.
    void TearDown() override {
        windows_.clear();
        contexts_.clear();
        contents_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Searches the window's object tree, then the one under its content item; the result is null
    // when neither holds the name.
    static QQuickItem* in(QQuickWindow* window, const char* name) {
        if (auto* found = window->findChild<QQuickItem*>(name)) return found;
        return window->contentItem()->findChild<QQuickItem*>(name);
    }
    // Scene coordinates include scaling, so a pressed button can give another rectangle; the tests
    // measure before they press.
    static QRectF rectOf(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    // Pending events run first so the grab shows the latest state. Callers use scene coordinates
    // as pixel positions, which holds at a device pixel ratio of 1.
    static QImage grabOf(QQuickWindow* window) {
        QCoreApplication::processEvents();
        return window->grabWindow().convertToFormat(QImage::Format_ARGB32);
    }

    // Declared in order of dependence: members are destroyed in reverse, which gives the same
    // order as TearDown.
    std::vector<std::unique_ptr<AppContent>> contents_;
    std::vector<std::unique_ptr<QQmlContext>> contexts_;
    std::vector<std::unique_ptr<QQuickWindow>> windows_;
};

// `colour` at `alpha` over the background, one channel.
int over(int channel, int base, double alpha) { return static_cast<int>(std::lround(channel * alpha + base * (1 - alpha))); }

void expectColour(QRgb pixel, QColor expected, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(qRed(pixel), expected.red(), 3);
    EXPECT_NEAR(qGreen(pixel), expected.green(), 3);
    EXPECT_NEAR(qBlue(pixel), expected.blue(), 3);
}

// White at 0.18 gives (72, 79, 98): red is 255 * 0.18 + 32 * 0.82 = 72.14, rounded.
QColor blend(QColor colour, double alpha) {
    return QColor(over(colour.red(), background.red(), alpha), over(colour.green(), background.green(), alpha),
                  over(colour.blue(), background.blue(), alpha));
}

TEST_F(ButtonChromeTest, SurfacesFillAndDimAsThePressedFlagSays) {
    show();
    auto* window = open(15);
    ASSERT_NE(window, nullptr);
    // With reduced motion the pose stays put while pressed and only dims to 0.78, so the
    // chrome's own pressed look shows in place.
    views.clock.setReduceMotion(true);
    struct Row {
        const char* button;
        // A point of the surface away from the label and the rim, from the button's left.
        double x;
        QColor colour;
        // Opacity of the surface over the background. Pressed is the chrome's own pressed opacity
        // times the 0.78 dim, so glass comes to 0.12 * 0.78 = 0.0936; plain names the background
        // itself in both states because it has no surface.
        double rest, pressed;
    };
    const QColor accent(0x0a, 0x84, 0xff);
    const Row rows[] = {
        {"glassButton", 4, Qt::white, 0.18, 0.12 * 0.78},
        {"accentButton", 4, accent, 1, 0.82 * 0.78},
        {"plainButton", 4, background, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        auto* button = in(window, row.button);
        ASSERT_NE(button, nullptr);
        const QRectF frame = rectOf(button);
        // Halfway up, 4 points in is past the rounded corners and still left of the label's
        // 14-point inset.
        const QPoint spot(static_cast<int>(frame.left() + row.x), static_cast<int>(frame.center().y()));
        expectColour(grabOf(window).pixel(spot), blend(row.colour, row.rest), "at rest");
        QTest::mousePress(window, Qt::LeftButton, {}, frame.center().toPoint());
        advance(0.05);
        expectColour(grabOf(window).pixel(spot), blend(row.colour, row.pressed), "pressed");
        QTest::mouseRelease(window, Qt::LeftButton, {}, frame.center().toPoint());
        advance(1);
    }
    views.clock.setReduceMotion(false);
}

TEST_F(ButtonChromeTest, DropAndSelectionDimAsAWholeAndTheDropDrawsGlassFromSystem26) {
    show();
    auto* window = open(15);
    ASSERT_NE(window, nullptr);
    views.clock.setReduceMotion(true);
    auto* drop = in(window, "dropButton");
    auto* selection = in(window, "selectionButton");
    ASSERT_TRUE(drop && selection);
    EXPECT_EQ(drop->width(), 44);
    EXPECT_EQ(drop->height(), 44);
    auto* dropChrome = in(window, "dropButtonChrome");
    auto* selectionChrome = in(window, "selectionButtonChrome");
    ASSERT_TRUE(dropChrome && selectionChrome);
    // The drop's disc: black 12 % under the label, 34 points across.
    const QRectF disc = rectOf(drop);
    // The button is 44 across but its disc 34, so the disc's edge lies 17 from the centre: a
    // sample 12 left of centre is on it, beside the checkmark, and one 2 from the button's left is
    // 20 out, on bare background.
    const QPoint inside(static_cast<int>(disc.center().x() - 12), static_cast<int>(disc.center().y()));
    expectColour(grabOf(window).pixel(inside), blend(Qt::black, 0.12), "the drop's disc");
    expectColour(grabOf(window).pixel(QPoint(static_cast<int>(disc.left() + 2), static_cast<int>(disc.center().y()))),
                 background, "outside the 34-point disc");
    QTest::mousePress(window, Qt::LeftButton, {}, disc.center().toPoint());
    advance(0.05);
    // Two dims act at once on different items: the chrome's own 0.9 and the body's 0.78 from
    // reduced motion.
    EXPECT_DOUBLE_EQ(dropChrome->opacity(), 0.9);
    EXPECT_NEAR(drop->findChild<QQuickItem*>("dropButtonBody")->opacity(), 0.78, 1e-9);
    QTest::mouseRelease(window, Qt::LeftButton, {}, disc.center().toPoint());
    advance(1);
    EXPECT_DOUBLE_EQ(dropChrome->opacity(), 1);
    const QPointF middle = rectOf(selection).center();
    QTest::mousePress(window, Qt::LeftButton, {}, middle.toPoint());
    advance(0.05);
    EXPECT_DOUBLE_EQ(selectionChrome->opacity(), 0.82);
    QTest::mouseRelease(window, Qt::LeftButton, {}, middle.toPoint());
    advance(1);
    EXPECT_DOUBLE_EQ(selectionChrome->opacity(), 1);
    EXPECT_FALSE(in(window, "selectionButtonFill")->isVisible()) << "no surface";

    auto* later = open(26);
    ASSERT_NE(later, nullptr);
    const QRectF laterDisc = rectOf(in(later, "dropButton"));
    // Same spot as on the drawn disc. Black at 12 % would take red from 32 to 28, so a value of 32
    // or more rules the disc out.
    const QRgb glass = grabOf(later).pixel(QPoint(static_cast<int>(laterDisc.center().x() - 12), static_cast<int>(laterDisc.center().y())));
    EXPECT_GE(qRed(glass), background.red()) << "clear glass brightens, the drawn disc darkens";
    EXPECT_FALSE(in(later, "dropButtonFill")->isVisible());
    EXPECT_FALSE(in(later, "dropButtonRim")->isVisible());
    views.clock.setReduceMotion(false);
}

TEST_F(ButtonChromeTest, OnlyTheShapeAnswersAClickAndLabelsTakeTheStyle) {
    show();
    auto* window = open(15);
    ASSERT_NE(window, nullptr);
    struct Row {
        const char* button;
        double x, y;  // from the button's top left
        bool clicks;
    };
    // The drop answers within its full 44-point circle, not just the 34-point disc: (22, 1.5) is
    // 20.5 from the centre and counts, while (2, 2) is 28.3 away and does not. Plain and selection
    // take clicks in their corners too.
    const Row rows[] = {
        {"glassButton", 1.5, 1.5, false},  {"glassButton", 20, 22, true},    {"dropButton", 2, 2, false},
        {"dropButton", 22, 22, true},      {"dropButton", 22, 1.5, true},    {"plainButton", 1.5, 1.5, true},
        {"selectionButton", 1.5, 1.5, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.button << " at " << row.x << "," << row.y);
        window->setProperty("clicks", 0);
        const QPointF at = rectOf(in(window, row.button)).topLeft() + QPointF(row.x, row.y);
        QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
        advance(1);
        EXPECT_EQ(window->property("clicks").toInt(), row.clicks ? 1 : 0);
    }
    auto* label = in(window, "glassLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->height(), 44) << "at least 44 high";
    auto* text = label->childItems().value(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(label->width(), text->width() + 2 * 14) << "inset 14 on both sides";
    EXPECT_EQ(text->property("color").value<QColor>(), QColor(Qt::white)) << "the surface's white foreground";
    EXPECT_EQ(text->property("font").value<QFont>().weight(), QFont::DemiBold);
    auto* plainText = in(window, "plainLabel")->childItems().value(0);
    EXPECT_NE(plainText->property("color").value<QColor>(), QColor(Qt::white)) << "plain keeps the label colour";
}

// Every chrome at rest, hovered, pressed (mid-squash and settled) and pressed with reduced
// motion, on both systems: one page, saved when asked.
TEST_F(ButtonChromeTest, PageOfEveryChromeInItsStates) {
    show();
    const char* const states[] = {"rest", "hovered", "pressed", "pressed, reduced motion"};
    constexpr int cellWidth = 150, cellHeight = 90, labelWidth = 150;
    // One column per button, and 4 states on 2 systems make 8 lines under a 24-high heading: 900
    // by 744 in all.
    QImage page(labelWidth + cellWidth * 5, 24 + cellHeight * 8, QImage::Format_ARGB32);
    page.fill(QColor(20, 24, 36));
    QPainter painter(&page);
    painter.setPen(Qt::white);
    for (int column = 0; column < 5; ++column)
        painter.drawText(QRect(labelWidth + column * cellWidth, 0, cellWidth, 24), Qt::AlignCenter, buttons[column]);
    int line = 0;
    for (int system : {15, 26}) {
        auto* window = open(system);
        ASSERT_NE(window, nullptr);
        for (int state = 0; state < 4; ++state, ++line) {
            painter.setPen(Qt::white);
            painter.drawText(QRect(4, 24 + line * cellHeight, labelWidth - 8, cellHeight), Qt::AlignVCenter | Qt::TextWordWrap,
                             QString("system %1: %2").arg(system).arg(states[state]));
            for (int column = 0; column < 5; ++column) {
                auto* button = in(window, buttons[column]);
                ASSERT_NE(button, nullptr);
                const QPointF middle = rectOf(button).center();
                views.clock.setReduceMotion(state == 3);
                // States build on each other: a press comes after the hover, as with a real
                // pointer.
                if (state >= 1) QTest::mouseMove(window, middle.toPoint());
                if (state >= 2) QTest::mousePress(window, Qt::LeftButton, {}, middle.toPoint());
                // A held button is grabbed 0.15 into the press; rest and hover get a step of 1 to
                // settle.
                advance(state >= 2 ? 0.15 : 1);
                const QImage shot = grabOf(window);
                // Centred on the middle measured before the press, so a squash shows against a
                // fixed frame. With a button 44 high from y 32, the crop spans 9 to 99 and stays
                // within the window's 110.
                const QRect cell = QRectF(middle - QPointF(cellWidth / 2.0, cellHeight / 2.0), QSizeF(cellWidth, cellHeight)).toRect();
                painter.drawImage(QPoint(labelWidth + column * cellWidth, 24 + line * cellHeight), shot.copy(cell));
                if (state >= 2) QTest::mouseRelease(window, Qt::LeftButton, {}, middle.toPoint());
                // Parks the pointer outside the buttons so the hover ends before the next column.
                QTest::mouseMove(window, QPoint(1, 1));
                advance(1);
                views.clock.setReduceMotion(false);
            }
        }
    }
    painter.end();
    // Page pixel (154, 28) is 4 in from the first cell's corner, above the plain button, so it
    // must hold the copied window background and not the page's own (20, 24, 36).
    EXPECT_EQ(page.pixel(labelWidth + 4, 24 + 4), QColor(background).rgb()) << "the plain chrome draws nothing of its own";
    const QByteArray folder = qgetenv("KAVRI_VIEW_GRABS");
    // Unset and empty both skip the save. The folder has to exist, as saving an image does not
    // create it.
    if (!folder.isEmpty()) {
        EXPECT_TRUE(page.save(QString::fromLocal8Bit(folder) + "/button-chromes.png", "PNG"));
    }
}

}  // namespace
}  // namespace kavri
