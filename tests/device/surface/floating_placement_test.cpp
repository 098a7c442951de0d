/*
 * Checks how places of floating controls and panels are held as fractions of the room they can
 * move in, turned into points and back, and kept as text. The text forms are nested: "x,y" is one
 * place, "/" joins landscape and portrait, and "|" joins the phone's two panels. Text that does
 * not fit its form gives no value, and reading stored settings then falls back to the default.
 */
#include "KavriMac/device/surface/floating_placement.hpp"

#include "tests/device/surface/surface_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(FloatingControlPlacement, InitialiserMendsAndHolds) {
    struct Case {
        double x, y, expectedX, expectedY;
    };
    // Each coordinate is mended by itself: one that is not finite becomes the default, 0.94 for x
    // and 0.15 for y, and a finite one is held to -1 to 2. So (5, -3) becomes (2, -1), while (0.5,
    // nan) keeps its x.
    const std::vector<Case> cases{
        {0.5, 0.25, 0.5, 0.25}, {inf, 0.5, 0.94, 0.5}, {0.5, nan, 0.5, 0.15},   {-inf, -inf, 0.94, 0.15},
        {5, -3, 2, -1},         {-1, 2, -1, 2},        {1.5, -0.5, 1.5, -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        FloatingControlPlacement p(c.x, c.y);
        EXPECT_EQ(p.x, c.expectedX);
        EXPECT_EQ(p.y, c.expectedY);
    }
    EXPECT_EQ(FloatingControlPlacement().x, 0.94);
    EXPECT_EQ(FloatingControlPlacement().y, 0.15);
    // The placement itself may lie outside 0 to 1; inside() gives the nearest point within, so 1.5
    // becomes 1 and -0.5 becomes 0.
    EXPECT_EQ(FloatingControlPlacement(1.5, -0.5).inside(), (Point{1, 0}));
    EXPECT_EQ(FloatingControlPlacement(-0.5, 1.5).inside(), (Point{0, 1}));
}

// The placement text forms, written and read.
TEST(FloatingControlPlacement, TextForms) {
    // Finite numbers are held to the same range as in the constructor, but ones that are not
    // finite are refused here instead of mended. 1e400 reads as infinity and is refused for that
    // reason.
    const std::vector<std::pair<std::string, std::optional<std::pair<double, double>>>> cases{
        {"1,2", std::pair{1.0, 2.0}},
        {"1.5,-0.25", std::pair{1.5, -0.25}},
        {"5,-3", std::pair{2.0, -1.0}},
        {"0x1p-1,+1e-1", std::pair{0.5, 0.1}},
        {"1,,2", std::nullopt},
        {"1,", std::nullopt},
        {",1", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
        {"1,2,3", std::nullopt},
        {"a,1", std::nullopt},
        {"inf,0", std::nullopt},
        {"nan,0", std::nullopt},
        {"0,-inf", std::nullopt},
        {"1e400,0", std::nullopt},
        {" 1,2", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        auto parsed = FloatingControlPlacement::fromRawValue(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->x, expected->first);
        EXPECT_EQ(parsed->y, expected->second);
    }
    EXPECT_EQ(FloatingControlPlacement(0, 0).rawValue(), "0.0,0.0");
    EXPECT_EQ(FloatingControlPlacement(0.94, 0.15).rawValue(), "0.94,0.15");
    EXPECT_EQ(FloatingControlPlacement(1, -0.00001).rawValue(), "1.0,-1e-05");
    // Equality goes by the numbers, so different spellings of one place are equal.
    EXPECT_EQ(FloatingControlPlacement(0.5, 0.5), *FloatingControlPlacement::fromRawValue("0.50,5e-1"));
}

TEST(PanelSpot, TextForms) {
    auto spot = PanelSpot::fromRawValue("0.5,0.5/0.25,0.75");
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->landscape, FloatingControlPlacement(0.5, 0.5));
    EXPECT_EQ(spot->portrait, FloatingControlPlacement(0.25, 0.75));
    // The index tells whether the screen is landscape.
    EXPECT_EQ((*spot)[true], spot->landscape);
    EXPECT_EQ((*spot)[false], spot->portrait);
    EXPECT_EQ(spot->rawValue(), "0.5,0.5/0.25,0.75");
    for (const char* bad : {"0.5,0.5/", "/0.5,0.5", "0.5,0.5", "0.5,0.5/0.5,0.5/0.5,0.5", "0.5,0.5/x,1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PanelSpot::fromRawValue(bad));
    }
    // A single placement serves for both orientations.
    EXPECT_EQ(PanelSpot(FloatingControlPlacement(0.1, 0.2)).rawValue(), "0.1,0.2/0.1,0.2");
}

TEST(PhoneL2Placement, TextFormsAndStorage) {
    EXPECT_EQ(PhoneL2Placement::storageKey, "panelPlacement.phone");
    EXPECT_EQ(PhoneL2Placement().rawValue(), "0.0,0.0/0.0,0.0|0.0,0.0/0.0,0.0");
    auto placement = PhoneL2Placement::fromRawValue("1.0,0.5/0.0,0.25|-0.5,1.5/0.75,1.0");
    ASSERT_TRUE(placement);
    // Tools stand before the "|" and shortcuts after it, each with landscape before portrait.
    EXPECT_EQ(placement->at(PhoneL2Panel::tools, true), FloatingControlPlacement(1, 0.5));
    EXPECT_EQ(placement->at(PhoneL2Panel::tools, false), FloatingControlPlacement(0, 0.25));
    EXPECT_EQ(placement->at(PhoneL2Panel::shortcuts, true), FloatingControlPlacement(-0.5, 1.5));
    EXPECT_EQ(placement->at(PhoneL2Panel::shortcuts, false), FloatingControlPlacement(0.75, 1));
    for (const char* bad : {"0.0,0.0/0.0,0.0|0.0,0.0/0.0,0.0|0.0,0.0/0.0,0.0", "0.0,0.0/0.0,0.0", "|",
                            "0.0,0.0/0.0,0.0|", "0.0,0.0/0.0,0.0|0.0,0.0/0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PhoneL2Placement::fromRawValue(bad));
    }

    MemoryUserDefaults defaults;
    // With nothing stored yet the default is read.
    EXPECT_EQ(PhoneL2Placement::stored(defaults), PhoneL2Placement());
    placement->store(defaults);
    EXPECT_EQ(defaults.string("panelPlacement.phone"), "1.0,0.5/0.0,0.25|-0.5,1.5/0.75,1.0");
    EXPECT_EQ(PhoneL2Placement::stored(defaults), *placement);
    // What is stored is outside input: a wrong type or text reads as the default.
    defaults.set("panelPlacement.phone", 12);
    EXPECT_EQ(PhoneL2Placement::stored(defaults), PhoneL2Placement());
    defaults.set("panelPlacement.phone", "1,2|3");
    EXPECT_EQ(PhoneL2Placement::stored(defaults), PhoneL2Placement());
}

TEST(FloatingControlPlacement, CenterAndBack) {
    const Rect area = rect(0, 0, 400, 200);
    // Inset by 26 + 8 = 34: the centre moves in (34, 34, 332, 132).
    EXPECT_EQ(FloatingControlPlacement(0, 0).center(area), (Point{34, 34}));
    // x is 34 + 1 * 332 = 366 and y is 34 + 0.5 * 132 = 100.
    EXPECT_EQ(FloatingControlPlacement(1, 0.5).center(area), (Point{366, 100}));
    // Values outside 0 to 1 are drawn at the nearest edge, so the control stays within the area.
    EXPECT_EQ(FloatingControlPlacement(2, -1).center(area), (Point{366, 34}));
    auto back = FloatingControlPlacement::at({366, 100}, area);
    EXPECT_EQ(back.x, 1);
    EXPECT_EQ(back.y, 0.5);
    // A point outside the area gives 0 or 1, so at() does not itself produce the values beyond
    // them that the constructor allows.
    auto outside = FloatingControlPlacement::at({1000, -50}, area);
    EXPECT_EQ(outside.x, 1);
    EXPECT_EQ(outside.y, 0);
    auto below = FloatingControlPlacement::at({-50, 1000}, area);
    EXPECT_EQ(below.x, 0);
    EXPECT_EQ(below.y, 1);
    // A rectangle narrower than the control is inset to nothing across: x is 0.5.
    auto narrow = FloatingControlPlacement::at({5, 50}, rect(0, 0, 10, 100));
    EXPECT_EQ(narrow.x, 0.5);
    // Across, the room is 100 - 68 = 32 and x is (50 - 34) / 32 = 0.5, a measured value. Down
    // there is no room, so y is 0.5 whatever the point.
    auto flat = FloatingControlPlacement::at({50, 5}, rect(0, 0, 100, 10));
    EXPECT_EQ(flat.x, 0.5);
    EXPECT_EQ(flat.y, 0.5);
    // An infinite coordinate becomes the default and not the edge it points to.
    EXPECT_EQ(FloatingControlPlacement::at({inf, 50}, area).x, 0.94);
}

TEST(FloatingPanelPosition, AreaAndDrop) {
    const Size panel{64, 64};
    const Rect room = rect(0, 0, 400, 800);
    // The room for the panel's origin: a margin of 8 on each side and the panel's own 64 are taken
    // off, leaving 400 - 16 - 64 = 320 and 800 - 16 - 64 = 720.
    EXPECT_EQ(FloatingPanelPosition::area(panel, room), rect(8, 8, 320, 720));
    // Across, 70 - 64 = 6 is less than both margins, so it is halved to 3 and nothing is left to
    // move in. Down, the panel is taller than the room, so it starts at 0.
    EXPECT_EQ(FloatingPanelPosition::area(panel, rect(0, 0, 70, 40)), rect(3, 0, 0, 0));
    struct Case {
        Point origin;
        double x, y;
    };
    // A drop within 24 of an edge snaps to it: 24 gives 0, but 25 gives 25 / 320. At the far side
    // 296 is 24 short of 320 and gives 1, while 295 stays as measured. A coordinate that is not
    // finite gives 0, infinity included.
    const std::vector<Case> cases{
        {{8 + 20, 8}, 0, 0},
        {{8 + 24, 8 + 24}, 0, 0},
        {{8 + 25, 8 + 25}, 25.0 / 320, 25.0 / 720},
        {{8 + 160, 8 + 360}, 0.5, 0.5},
        {{8 + 296, 8 + 696}, 1, 1},
        {{8 + 295, 8 + 695}, 295.0 / 320, 695.0 / 720},
        {{8 + 300, 8}, 1, 0},
        {{-500, 5000}, 0, 1},
        {{nan, inf}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin.x) + "," + std::to_string(c.origin.y));
        auto p = FloatingPanelPosition::dropped(c.origin, panel, room);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
    }
    // No room to move: always 0.
    EXPECT_EQ(FloatingPanelPosition::dropped({50, 50}, panel, rect(0, 0, 64, 64)).x, 0);
}

TEST(TrackpadDock, TextForms) {
    // The words may come in either order, repeated and with extra spaces, but their case counts.
    // One unknown word spoils the whole text, while an empty text is valid and means neither.
    const std::vector<std::pair<std::string, std::optional<TrackpadDock>>> cases{
        {"shortcuts keyboard", TrackpadDock{true, true}},
        {"keyboard  keyboard", TrackpadDock{true, false}},
        {" shortcuts ", TrackpadDock{false, true}},
        {"", TrackpadDock{}},
        {"mouse", std::nullopt},
        {"keyboard mouse", std::nullopt},
        {"Keyboard", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(TrackpadDock::fromRawValue(text), expected);
    }
    // Writing puts the keyboard first, whatever order was read.
    EXPECT_EQ((TrackpadDock{true, true}).rawValue(), "keyboard shortcuts");
    EXPECT_EQ((TrackpadDock{true, false}).rawValue(), "keyboard");
    EXPECT_EQ((TrackpadDock{false, true}).rawValue(), "shortcuts");
    EXPECT_EQ(TrackpadDock{}.rawValue(), "");
}

}  // namespace
}  // namespace kavri
