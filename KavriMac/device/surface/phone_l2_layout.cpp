/*
 * Computes every frame of the two floating panels, and the areas left for notices and the editor,
 * in one pass of the constructor. Each panel is anchored by a square that comes from its stored
 * fractions; bars grow from that square along the main axis, and the shortcuts bar then moves
 * aside for the tools panel. The grips record what can be dragged, so they must be set before a
 * drag is applied. Shifts are added last, which leaves the undragged panel still during a drag.
 * When the drag ends, dropped repeats the same limited shift and turns it into a placement to
 * store.
 */
#include "KavriMac/device/surface/phone_l2_layout.hpp"

#include "KavriMac/device/surface/picture_room.hpp"
#include "KavriMac/device/values/picture_presentation.hpp"
#include "KavriMac/device/surface/rect_math.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kavri {
namespace {

using rects::make;

constexpr double pitch = PhoneL2Layout::target + PhoneL2Layout::gap;  // 52: rows and buttons
// The toggle's 44 points plus its usual padding of 10; this much is cut off the bar's end to leave
// the presets' part.
constexpr double toggleSlice = 54;
constexpr Size square{PhoneL2Layout::panelWidth, PhoneL2Layout::panelWidth};

// Unlike std::clamp, this is defined when low exceeds high, and then gives high.
double clamp(double v, double low, double high) { return std::min(std::max(v, low), high); }

// Buttons of 44 points with gaps of 8 and 10 points of padding at both ends: 7 buttons need 308 +
// 20 + 48 = 376.
double barLength(double count) { return 44 * count + 20 + 8 * (count - 1); }

// Reads and builds rectangles along the main axis (vertical in landscape, horizontal in
// portrait) and the cross axis.
struct Axes {
    bool landscape;

    double minM(const Rect& r) const { return landscape ? r.minY() : r.minX(); }
    double maxM(const Rect& r) const { return landscape ? r.maxY() : r.maxX(); }
    double minC(const Rect& r) const { return landscape ? r.minX() : r.minY(); }
    double maxC(const Rect& r) const { return landscape ? r.maxX() : r.maxY(); }
    double midC(const Rect& r) const { return landscape ? r.midX() : r.midY(); }
    Rect rect(double mainStart, double mainLength, double crossStart, double crossLength) const {
        return landscape ? make(crossStart, mainStart, crossLength, mainLength)
                         : make(mainStart, crossStart, mainLength, crossLength);
    }
    Rect moveCross(const Rect& r, double distance) const {
        return landscape ? rects::offset(r, distance, 0) : rects::offset(r, 0, distance);
    }
    // A button at `offset` along a bar that starts at `start`, centred across the bar.
    Rect button(double start, double offset, const Rect& bar) const {
        return rect(start + offset, 44, (minC(bar) + maxC(bar)) / 2 - 22, 44);
    }
};

// The fraction is measured over the area but limited by the reach, which can be wider across the
// bar. A fraction below 0 or above 1 can therefore put the square outside the area.
Rect squareAt(const FloatingControlPlacement& p, const Rect& area, const Rect& reach) {
    return make(clamp(area.minX() + p.x * rects::width(area), reach.minX(), reach.maxX()),
                clamp(area.minY() + p.y * rects::height(area), reach.minY(), reach.maxY()), square.width, square.height);
}

// A component of a drag held to what keeps the glass in `bounds` and the anchor in `reach`, but
// never pulling back a panel that already lies past a limit.
double limited(double d, double boundsMin, double boundsMax, double glassMin, double glassMax, double reachMin,
               double reachMax, double anchorMin) {
    if (!std::isfinite(d)) return 0;
    // Capping low at 0 and high at 0 from the other side means that no movement is always allowed.
    // With glass from 20 to 84, an anchor at 20, bounds 0 to 300 and a reach of 0 to 236, the drag
    // may run from -20 to 216. If the glass started at -5, low would be 0 and not a forced 5.
    double low = std::min(std::max(boundsMin - glassMin, reachMin - anchorMin), 0.0);
    double high = std::max(std::min(reachMax - anchorMin, boundsMax - glassMax), 0.0);
    return clamp(d, low, high);
}

}  // namespace

std::string_view toString(PhoneL2Control control) {
    switch (control) {
    case PhoneL2Control::tools: return "tools";
    case PhoneL2Control::keyboard: return "keyboard";
    case PhoneL2Control::dictation: return "dictation";
    case PhoneL2Control::shortcuts: return "shortcuts";
    case PhoneL2Control::remote: return "remote";
    case PhoneL2Control::viewer: return "viewer";
    case PhoneL2Control::click: return "click";
    case PhoneL2Control::rightClick: return "rightClick";
    case PhoneL2Control::paste: return "paste";
    case PhoneL2Control::settings: return "settings";
    }
    return "tools";
}

const std::vector<PhoneL2Control>& allPhoneL2Controls() {
    using C = PhoneL2Control;
    static const std::vector<C> all{C::tools,   C::keyboard, C::dictation,  C::shortcuts, C::remote,
                                    C::viewer,  C::click,    C::rightClick, C::paste,     C::settings};
    return all;
}

// Matches the exact spelling that toString gives, so the two stay in step as long as a new control
// is added to the list as well.
std::optional<PhoneL2Control> phoneL2ControlFromString(std::string_view text) {
    for (auto control : allPhoneL2Controls()) {
        if (toString(control) == text) return control;
    }
    return std::nullopt;
}

// The sequence is also the order of the buttons from the anchor outwards. Tools must stay first:
// the constructor uses the first button as the closed tools panel.
std::vector<PhoneL2Control> PhoneL2Layout::order(Surface surface, bool remoteMode) {
    using C = PhoneL2Control;
    if (surface == Surface::remote) return {C::tools, C::keyboard, C::dictation, C::shortcuts, C::viewer, C::click, C::rightClick};
    if (remoteMode) return {C::tools, C::keyboard, C::dictation, C::shortcuts, C::paste, C::remote, C::settings};
    return {C::tools, C::keyboard, C::dictation, C::shortcuts, C::paste, C::settings};
}

Size PhoneL2Layout::streamSize(Size window) {
    // The longer side becomes the width in either orientation, so 390 by 844 and 844 by 390 both
    // give 844 by 390.
    return {std::max(window.width, window.height), std::min(window.width, window.height)};
}

int PhoneL2Layout::capacity(double length) {
    // Solves barLength for the count, since the last button has no gap after it. A length of 300
    // gives 288 / 52, rounded down to 5, and 5 buttons need 272.
    double count = std::floor((length - 20 + 8) / pitch);
    // Converting a double outside the range of int is undefined, so both ends are capped first.
    // The negated comparison also catches NaN.
    if (!(count > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(count < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(count);
}

Size PhoneL2Layout::Grip::shift(Size translation, const Rect& bounds, const Rect& reach) const {
    Size d = translation;
    if (scroll) {
        double along = *scroll == ScrollAxis::horizontal ? d.width : d.height;
        double across = *scroll == ScrollAxis::horizontal ? d.height : d.width;
        // On a scrolling bar, a movement mainly along the bar belongs to the scrolling, so the
        // panel stays put; a tie counts as scrolling. Otherwise only the part across the bar moves
        // it: on a vertical bar, a drag of 30 across and 10 along becomes 30 across, before the
        // limits.
        if (!(std::fabs(along) < std::fabs(across))) return {0, 0};
        (*scroll == ScrollAxis::horizontal ? d.width : d.height) = 0;
    }
    return {limited(d.width, bounds.minX(), bounds.maxX(), glass.minX(), glass.maxX(), reach.minX(), reach.maxX(), anchor.minX()),
            limited(d.height, bounds.minY(), bounds.maxY(), glass.minY(), glass.maxY(), reach.minY(), reach.maxY(), anchor.minY())};
}

// The numbered steps depend on their order: the shortcuts bar avoids the finished tools panel, and
// the drag needs both grips. A size with equal sides counts as portrait.
PhoneL2Layout::PhoneL2Layout(Size size, PhoneL2Insets safeArea, double keyboard, Surface surface,
                             PhoneL2Placement placement, PhoneL2Panels panels, int shortcutCount,
                             std::optional<PhoneL2Drag> drag, bool remoteMode)
    : landscape(size.height < size.width), surface(surface), placement(placement) {
    const Axes ax{landscape};
    constexpr double m = FloatingPanelPosition::margin;

    // 1. Frame of reference.
    viewport = make(safeArea.leading, safeArea.top, std::max(size.width - safeArea.leading - safeArea.trailing, 0.0),
                    std::max(size.height - safeArea.top - safeArea.bottom - keyboard, 0.0));
    pictureArea = PicturePresentation::area(size, safeArea.bottom, keyboard);
    Rect area = FloatingPanelPosition::area(square, viewport);
    // Along the bar the reach equals the normal area; across it, it follows the picture. A
    // 64-point bar may stand 10 points past the picture, which brings its centred 44-point buttons
    // level with the picture's edge. In landscape, a picture from 0 to 800 gives origins from -10
    // to 746.
    reach = landscape ? make(pictureArea.minX() - 10, area.minY(), std::max(rects::width(pictureArea) - 44, 0.0), rects::height(area))
                      : make(area.minX(), pictureArea.minY() - 10, rects::width(area), std::max(rects::height(pictureArea) - 44, 0.0));
    // The reach limits origins, so the square's 64 points are added to cover the whole glass:
    // origins up to 746 mean glass up to 810.
    bounds = rects::unite(viewport, make(reach.minX(), reach.minY(), rects::width(reach) + 64, rects::height(reach) + 64));

    // 2. Panel squares.
    Rect tools = squareAt(placement.at(PhoneL2Panel::tools, landscape), area, reach);
    Rect shortcuts = squareAt(placement.at(PhoneL2Panel::shortcuts, landscape), area, reach);

    // 3. The tools bar runs towards the roomier end, forward on a tie.
    auto controls = order(surface, remoteMode);
    const double n = static_cast<double>(controls.size());
    const double vMin = ax.minM(viewport);
    const double vMax = ax.maxM(viewport);
    // Both rooms include up to 8 points of margin behind the anchor, because a bar that is
    // slightly too long may slide back that far. The room below leaves the margin out.
    double backwardWithMargin = std::min(ax.maxM(tools) + m, vMax) - vMin;
    double forwardWithMargin = vMax - std::max(vMin, ax.minM(tools) - m);
    double maxRoom = std::max(backwardWithMargin, forwardWithMargin);
    bool forward = backwardWithMargin <= forwardWithMargin;
    double room = forward ? vMax - ax.minM(tools) : ax.maxM(tools) - vMin;

    // 4. Buttons: one bar with narrower gaps when that fits, else rows.
    std::vector<Rect> buttons;
    Rect panel = rects::null();
    // Taken when the full bar does not fit but the buttons do, with padding only at the anchor's
    // end. For 7 buttons and a room of 340, 318 fits and the gap is (340 - 10 - 308) / 6, about
    // 3.7, so the last button ends exactly at the room's end.
    if (maxRoom < barLength(n) && n >= 2 && 44 * n + 10 <= room) {
        double buttonGap = std::min((room - 10 - 44 * n) / (n - 1), 8.0);
        double start = forward ? ax.minM(tools) : vMin;
        panel = ax.rect(start, room, ax.minC(tools), 64);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            double o = 10 + static_cast<double>(i) * (44 + buttonGap);
            // A backward bar mirrors the offsets, which keeps the first button at the anchor
            // whichever way the bar runs.
            buttons.push_back(ax.button(start, forward ? o : room - o - 44, panel));
        }
    } else {
        // At least one button goes in each row even when the capacity is zero or negative;
        // otherwise the loop below would never finish.
        int perRow = std::max(1, std::min(static_cast<int>(controls.size()), capacity(maxRoom)));
        // Rows stack towards the side with more space. The step of 52 is less than the bar's
        // thickness of 64, so neighbouring bars overlap by 12 while their buttons stay 8 apart.
        double step = ax.midC(tools) - ax.minC(viewport) <= ax.maxC(viewport) - ax.midC(tools) ? pitch : -pitch;
        std::size_t placed = 0;
        for (int row = 0; placed < controls.size(); ++row) {
            std::size_t count = std::min(controls.size() - placed, static_cast<std::size_t>(perRow));
            double k = static_cast<double>(count);
            double length = std::min(barLength(k), maxRoom);
            // The bar starts at its anchor but slides back when it would pass the viewport's end.
            double start = forward ? std::min(vMax - length, ax.minM(tools)) : std::max(vMin, ax.maxM(tools) - length);
            Rect bar = ax.rect(start, length, ax.minC(tools) + row * step, 64);
            double free = length - 44 * k;
            // A single button has no gaps, and the separate case avoids dividing by zero. A row of
            // 5 at its full length of 272 has 52 points free: the gap is held to 8 and the padding
            // is (52 - 32) / 2 = 10.
            double buttonGap = count == 1 ? 8 : clamp(free / (k - 1), 0, 8);
            double pad = clamp((free - buttonGap * (k - 1)) / 2, 0, 10);
            for (std::size_t j = 0; j < count; ++j) {
                double o = pad + static_cast<double>(j) * (44 + buttonGap);
                buttons.push_back(ax.button(start, forward ? o : length - o - 44, bar));
            }
            panel = rects::unite(panel, bar);
            placed += count;
        }
    }

    // 5. Tools grip.
    toolsGrip = Grip{panels.toolsOpen ? panel : buttons.front(), tools, std::nullopt};

    // 6. Shortcuts bar: its whole length when that fits with the margin, else the longer room,
    // scrolling.
    double c = static_cast<double>(shortcutCount);
    // Leaves space for one 44-point button more than shortcutCount, plus the toggle's slice. With
    // 5 shortcuts this is 264 + 20 + 40 + 54 = 378.
    double need = (c + 1) * 44 + 20 + std::max(c, 0.0) * 8 + toggleSlice;
    double forwardRoom = vMax - std::max(vMin, ax.minM(shortcuts) - m);
    double backwardRoom = std::min(ax.maxM(shortcuts) + m, vMax) - vMin;
    double length = need;
    bool barForward = forwardRoom >= backwardRoom;
    shortcutsScroll.reset();
    if (need > forwardRoom && need > backwardRoom) {
        // A scrolling bar fills the room from its anchor without the margin. The direction is
        // chosen again because the comparison can turn out differently once the margins are gone.
        double forwardBare = vMax - std::max(vMin, ax.minM(shortcuts));
        double backwardBare = std::min(ax.maxM(shortcuts), vMax) - vMin;
        length = std::max(forwardBare, backwardBare);
        barForward = forwardBare >= backwardBare;
        shortcutsScroll = landscape ? ScrollAxis::vertical : ScrollAxis::horizontal;
    }
    double barStart = barForward ? std::min(vMax - length, ax.minM(shortcuts)) : std::max(vMin, ax.maxM(shortcuts) - length);
    Rect bar = ax.rect(barStart, length, ax.minC(shortcuts), 64);

    // 7. Off the tools panel, 8 points clear, on the side the bar leans to if it fits there.
    if (PictureRoom::overlaps(bar, rects::inset(panel, -8, -8))) {
        // Each value is the move that leaves the bar 8 points clear on one side. With the panel at
        // 100 to 164 and the bar at 120 to 184, they are 52 and -92; the bar leans to the positive
        // side, so 52 is tried first and gives 172 to 236.
        double positive = ax.maxC(panel) + 8 - ax.minC(bar);
        double negative = ax.minC(panel) - 8 - ax.maxC(bar);
        double side = ax.midC(bar) - ax.midC(panel);
        // A bar centred on the panel leans towards the middle of the bounds, where there is more
        // space.
        if (side == 0) side = ax.midC(bounds) - ax.midC(panel);
        for (double move : side < 0 ? std::array{negative, positive} : std::array{positive, negative}) {
            Rect moved = ax.moveCross(bar, move);
            // If neither side holds the whole bar, it stays where it was and overlaps the panel.
            if (rects::containsRect(bounds, moved)) {
                bar = moved;
                // The anchor moves with the bar, so a later drop is measured from where the bar is
                // seen.
                shortcuts = ax.moveCross(shortcuts, move);
                break;
            }
        }
    }

    // 8. Toggle at the square's end of the bar.
    double barMain = ax.maxM(bar) - ax.minM(bar);
    // The padding shrinks on a bar shorter than 64 points, to keep the toggle centred instead of
    // pushing it out.
    double togglePad = clamp((barMain - 44) / 2, 0, 10);
    Rect toggle = ax.button(ax.minM(bar), barForward ? togglePad : barMain - togglePad - 44, bar);

    // 9. Shortcuts grip.
    shortcutsGrip = Grip{panels.shortcutsOpen() ? bar : toggle, shortcuts,
                         panels.shortcutsOpen() ? shortcutsScroll : std::nullopt};

    // 10. A drag moves only the dragged panel.
    Size toolsShift{0, 0};
    Size shortcutsShift{0, 0};
    if (drag) {
        (drag->panel == PhoneL2Panel::tools ? toolsShift : shortcutsShift) =
            grip(drag->panel).shift(drag->translation, bounds, reach);
    }

    // 11. Results.
    controlPanel = rects::offset(panel, toolsShift.width, toolsShift.height);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        slots.push_back({controls[i], rects::offset(buttons[i], toolsShift.width, toolsShift.height)});
    }
    shortcutPanel = rects::offset(bar, shortcutsShift.width, shortcutsShift.height);
    shortcutsToggle = rects::offset(toggle, shortcutsShift.width, shortcutsShift.height);
    auto toggleEdge = landscape ? (barForward ? rects::Edge::minY : rects::Edge::maxY)
                                : (barForward ? rects::Edge::minX : rects::Edge::maxX);
    shortcutPresets = rects::remainder(shortcutPanel, toggleSlice, toggleEdge);

    // The tools frame must be first, since the editor's placement below reads the front entry. A
    // hidden shortcuts panel adds no frame, so it takes no space from notices.
    panelFrames.push_back(panels.toolsOpen ? controlPanel : slots.front().frame);
    if (panels.shortcutsOpen()) {
        panelFrames.push_back(shortcutPanel);
    } else if (panels.shortcutsShown()) {
        panelFrames.push_back(shortcutsToggle);
    }

    Rect insetViewport = rects::inset(viewport, 8, 8);
    noticeArea = rects::inset(rects::intersect(PictureRoom::picture(pictureArea, panelFrames), viewport), 8, 8);
    // When the panels leave no usable space, notices take the whole viewport less its 8-point
    // border.
    if (rects::isEmpty(noticeArea)) noticeArea = insetViewport;

    double widthLimit = landscape ? editorMaxWidth : std::numeric_limits<double>::infinity();
    // The editor avoids the full shortcuts bar even when only its toggle is showing. Both
    // obstacles grow by 8 points to keep a gap.
    Rect free = PictureRoom::largest(insetViewport,
                                     {rects::inset(panelFrames.front(), -8, -8), rects::inset(shortcutPanel, -8, -8)},
                                     {widthLimit, editorHeight});
    double cardWidth = std::min(widthLimit, rects::width(free));
    double cardHeight = std::min(rects::height(free), editorHeight);
    // The card goes to the corner of the free space nearest the shortcuts bar. With free space
    // from 100 to 700, a card 300 wide and the bar's middle at 650, it starts at 400.
    editor = make(shortcutPanel.midX() < free.midX() ? free.minX() : free.maxX() - cardWidth,
                  shortcutPanel.midY() < free.midY() ? free.minY() : free.maxY() - cardHeight, cardWidth, cardHeight);
}

// Empty for a control that this surface does not offer, such as settings on the remote surface.
std::optional<Rect> PhoneL2Layout::frame(PhoneL2Control control) const {
    for (const auto& slot : slots) {
        if (slot.control == control) return slot.frame;
    }
    return std::nullopt;
}

PhoneL2Placement PhoneL2Layout::dropped(const PhoneL2Drag& drag) const {
    const Grip& g = grip(drag.panel);
    Size shift = g.shift(drag.translation, bounds, reach);
    Point origin{g.anchor.minX() + shift.width, g.anchor.minY() + shift.height};
    Rect area = FloatingPanelPosition::area(square, viewport);
    auto snapped = FloatingPanelPosition::dropped(origin, square, viewport);
    // Beyond the room along the picture, the true fraction is kept (below 0 or above 1).
    auto axis = [](double o, double low, double extent, double snappedValue) {
        // Snapping would pull such a position back to 0 or 1. With an area starting at 8 and 310
        // long, an origin of -10 is kept as -18 / 310, about -0.06.
        if (extent > 0 && (o < low || o > low + extent)) return (o - low) / extent;
        return snappedValue;
    };
    PhoneL2Placement result = placement;
    // Only the dragged panel in the current orientation changes; the other three positions are
    // carried over.
    result.at(drag.panel, landscape) =
        FloatingControlPlacement(axis(origin.x, area.minX(), rects::width(area), snapped.x),
                                 axis(origin.y, area.minY(), rects::height(area), snapped.y));
    return result;
}

PhoneL2Placement PhoneL2Layout::mirrored(PhoneL2Panel panel) const {
    PhoneL2Placement result = placement;
    const auto& p = placement.at(panel, landscape);
    // Flips the position across the bar: x in landscape, y in portrait. A fraction of 0.94 becomes
    // 0.06, and one beyond the room stays beyond it on the other side, as -0.05 becomes 1.05.
    result.at(panel, landscape) = landscape ? FloatingControlPlacement(1 - p.x, p.y) : FloatingControlPlacement(p.x, 1 - p.y);
    return result;
}

}  // namespace kavri
