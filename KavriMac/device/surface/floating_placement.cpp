/*
 * Maps panel and control positions between points and fractions, and between fractions and stored
 * text. The text formats nest: "|" separates panels, "/" orientations and "," coordinates, and
 * each reader splits at its own separator and passes the pieces inward. One bad piece rejects the
 * whole text, and stored then falls back to the default placement. Dropping a panel goes through
 * area, which gives the allowed origins, and then through snapping to a fraction.
 */
#include "KavriMac/device/surface/floating_placement.hpp"

#include "KavriMac/device/surface/decimal_text.hpp"
#include "KavriMac/device/surface/rect_math.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace kavri {
namespace {

// Every piece between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // The result has at least one piece, even for empty text, and a trailing separator adds an
    // empty last piece. The readers below count pieces, so "1,2," has three and is rejected.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

// The finite test comes first because std::clamp would pass a NaN through unchanged.
double held(double value, double fallback) { return std::isfinite(value) ? std::clamp(value, -1.0, 2.0) : fallback; }

// The rectangle in which a control's centre may lie.
Rect centreRoom(const Rect& rect, double diameter) {
    // The centre keeps half the diameter plus 8 points from each edge, or 34 for a diameter of 52.
    // The inset stops at half the shorter side: a rectangle 40 wide is inset by 20, which leaves a
    // width of zero rather than a negative one.
    double amount = std::min(std::max(std::min(rects::width(rect), rects::height(rect)) / 2, 0.0), diameter / 2 + 8);
    return rects::inset(rect, amount, amount);
}

}  // namespace

FloatingControlPlacement::FloatingControlPlacement(double x, double y) : x(held(x, 0.94)), y(held(y, 0.15)) {}

Point FloatingControlPlacement::inside() const { return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)}; }

Point FloatingControlPlacement::center(const Rect& rect, double diameter) const {
    Rect room = centreRoom(rect, diameter);
    Point p = inside();
    return {room.minX() + p.x * std::max(rects::width(room), 0.0), room.minY() + p.y * std::max(rects::height(room), 0.0)};
}

FloatingControlPlacement FloatingControlPlacement::at(Point point, const Rect& rect, double diameter) {
    Rect room = centreRoom(rect, diameter);
    double w = rects::width(room);
    double h = rects::height(room);
    // With no room to move, every point is equally good, so the middle is stored and a division by
    // zero is avoided.
    double fx = w > 0 ? (point.x - room.minX()) / w : 0.5;
    double fy = h > 0 ? (point.y - room.minY()) / h : 0.5;
    FloatingControlPlacement placement(fx, fy);
    // The constructor allows -1 to 2, but a control placed by its centre is held to the room
    // itself. Clamping after construction also means that a non-finite fraction has already become
    // the default.
    placement.x = std::clamp(placement.x, 0.0, 1.0);
    placement.y = std::clamp(placement.y, 0.0, 1.0);
    return placement;
}

std::string FloatingControlPlacement::rawValue() const { return shortestDecimal(x) + "," + shortestDecimal(y); }

std::optional<FloatingControlPlacement> FloatingControlPlacement::fromRawValue(std::string_view text) {
    auto pieces = split(text, ',');
    if (pieces.size() != 2) return std::nullopt;
    auto x = parseDecimal(pieces[0]);
    auto y = parseDecimal(pieces[1]);
    // parseDecimal accepts "inf" and "nan", which the constructor would quietly turn into
    // defaults, so they are refused here. Finite values outside -1 to 2 are accepted and held to
    // that range.
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return FloatingControlPlacement(*x, *y);
}

std::string PanelSpot::rawValue() const { return landscape.rawValue() + "/" + portrait.rawValue(); }

std::optional<PanelSpot> PanelSpot::fromRawValue(std::string_view text) {
    auto pieces = split(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    auto landscape = FloatingControlPlacement::fromRawValue(pieces[0]);
    auto portrait = FloatingControlPlacement::fromRawValue(pieces[1]);
    if (!landscape || !portrait) return std::nullopt;
    return PanelSpot(*landscape, *portrait);
}

FloatingControlPlacement& PhoneL2Placement::at(PhoneL2Panel panel, bool landscape) {
    return (panel == PhoneL2Panel::tools ? tools : shortcuts)[landscape];
}

const FloatingControlPlacement& PhoneL2Placement::at(PhoneL2Panel panel, bool landscape) const {
    return (panel == PhoneL2Panel::tools ? tools : shortcuts)[landscape];
}

std::string PhoneL2Placement::rawValue() const { return tools.rawValue() + "|" + shortcuts.rawValue(); }

std::optional<PhoneL2Placement> PhoneL2Placement::fromRawValue(std::string_view text) {
    auto pieces = split(text, '|');
    if (pieces.size() != 2) return std::nullopt;
    auto tools = PanelSpot::fromRawValue(pieces[0]);
    auto shortcuts = PanelSpot::fromRawValue(pieces[1]);
    if (!tools || !shortcuts) return std::nullopt;
    return PhoneL2Placement(*tools, *shortcuts);
}

PhoneL2Placement PhoneL2Placement::stored(const UserDefaults& defaults) {
    auto text = defaults.string(storageKey);
    if (!text) return {};
    return fromRawValue(*text).value_or(PhoneL2Placement());
}

void PhoneL2Placement::store(UserDefaults& defaults) const { defaults.set(storageKey, rawValue()); }

Rect FloatingPanelPosition::area(Size panel, const Rect& rect) {
    // The margin shrinks when the panel nearly fills the rectangle, so the inset never exceeds
    // half the spare space. A panel 64 wide in a width of 390 gets the full 8, leaving origins
    // from 8 to 8 + 374 - 64 = 318.
    double dx = std::min(std::max((rects::width(rect) - panel.width) / 2, 0.0), margin);
    double dy = std::min(std::max((rects::height(rect) - panel.height) / 2, 0.0), margin);
    Rect inner = rects::inset(rect, dx, dy);
    return rects::make(inner.minX(), inner.minY(), std::max(rects::width(inner) - panel.width, 0.0),
                       std::max(rects::height(inner) - panel.height, 0.0));
}

FloatingControlPlacement FloatingPanelPosition::dropped(Point origin, Size panel, const Rect& rect) {
    Rect allowed = area(panel, rect);
    auto fraction = [](double coordinate, double low, double extent) {
        double c = std::isfinite(coordinate) ? std::clamp(coordinate, low, low + std::max(extent, 0.0)) : low;
        double d = c - low;
        // The low edge is tested first, so it wins when the range is so short that both edges are
        // within reach. With an extent of 310, an offset of 20 gives 0, 290 gives 1 and 155 gives
        // 0.5. A range without extent gives 0 and never reaches the division.
        if (!(extent > 0) || d <= snapDistance) return 0.0;
        if (extent - d <= snapDistance) return 1.0;
        return d / extent;
    };
    return FloatingControlPlacement(fraction(origin.x, allowed.minX(), rects::width(allowed)),
                                    fraction(origin.y, allowed.minY(), rects::height(allowed)));
}

std::string TrackpadDock::rawValue() const {
    if (keyboard && shortcuts) return "keyboard shortcuts";
    if (keyboard) return "keyboard";
    if (shortcuts) return "shortcuts";
    return "";
}

std::optional<TrackpadDock> TrackpadDock::fromRawValue(std::string_view text) {
    TrackpadDock dock;
    for (auto word : split(text, ' ')) {
        // Skipping empty words lets empty text read as nothing docked, and tolerates extra spaces.
        // Word order and repeats do not matter, but an unknown word rejects the whole text.
        if (word.empty()) continue;
        if (word == "keyboard") {
            dock.keyboard = true;
        } else if (word == "shortcuts") {
            dock.shortcuts = true;
        } else {
            return std::nullopt;
        }
    }
    return dock;
}

}  // namespace kavri
