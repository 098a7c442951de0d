#pragma once

#include "core/geometry.hpp"
#include "platform/defaults/user_defaults.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

enum class PhoneL2Panel { tools, shortcuts };

// A floating panel's position as fractions of the room it may move in: 0 at the minimum edge,
// 1 at the maximum. Values from -1 to 2 are kept (a panel dropped beyond the room along the
// picture); points are computed from the part inside 0...1.
struct FloatingControlPlacement {
    double x = 0.94;
    double y = 0.15;

    // A coordinate that is not finite takes the default; others are held to -1...2.
    explicit FloatingControlPlacement(double x = 0.94, double y = 0.15);

    Point inside() const;
    // The centre of a control of that diameter at this position in `rect`.
    Point center(const Rect& rect, double diameter = 52) const;
    static FloatingControlPlacement at(Point point, const Rect& rect, double diameter = 52);

    // "x,y" in shortest decimal texts.
    std::string rawValue() const;
    static std::optional<FloatingControlPlacement> fromRawValue(std::string_view text);

    // Equal when their texts are.
    bool operator==(const FloatingControlPlacement& other) const { return rawValue() == other.rawValue(); }
};

// One panel's position in each orientation.
struct PanelSpot {
    FloatingControlPlacement landscape;
    FloatingControlPlacement portrait;

    PanelSpot(FloatingControlPlacement landscape, FloatingControlPlacement portrait)
        : landscape(landscape), portrait(portrait) {}
    explicit PanelSpot(FloatingControlPlacement both) : landscape(both), portrait(both) {}

    FloatingControlPlacement& operator[](bool isLandscape) { return isLandscape ? landscape : portrait; }
    const FloatingControlPlacement& operator[](bool isLandscape) const { return isLandscape ? landscape : portrait; }

    // "landscape/portrait".
    std::string rawValue() const;
    static std::optional<PanelSpot> fromRawValue(std::string_view text);

    bool operator==(const PanelSpot& other) const { return rawValue() == other.rawValue(); }
};

// Where the iPhone's two panels sit; stored as its text under `storageKey`.
struct PhoneL2Placement {
    static constexpr std::string_view storageKey = "panelPlacement.phone";

    PanelSpot tools{FloatingControlPlacement(0, 0)};
    PanelSpot shortcuts{FloatingControlPlacement(0, 0)};

    PhoneL2Placement() = default;
    PhoneL2Placement(PanelSpot tools, PanelSpot shortcuts) : tools(tools), shortcuts(shortcuts) {}

    FloatingControlPlacement& at(PhoneL2Panel panel, bool landscape);
    const FloatingControlPlacement& at(PhoneL2Panel panel, bool landscape) const;

    // "tools|shortcuts".
    std::string rawValue() const;
    static std::optional<PhoneL2Placement> fromRawValue(std::string_view text);

    // The stored placement; the default when there is none or it does not read.
    static PhoneL2Placement stored(const UserDefaults& defaults);
    void store(UserDefaults& defaults) const;

    bool operator==(const PhoneL2Placement& other) const { return rawValue() == other.rawValue(); }
};

// Turning a dropped panel's origin into fractions and back.
struct FloatingPanelPosition {
    static constexpr double margin = 8;
    static constexpr double snapDistance = 24;

    // The rectangle of allowed origins of a panel of that size in `rect`.
    static Rect area(Size panel, const Rect& rect);
    // The position to store for a panel released at `origin`; snaps within 24 points of an edge.
    static FloatingControlPlacement dropped(Point origin, Size panel, const Rect& rect);
};

// Which bars are docked on the trackpad surface; text "keyboard shortcuts", either word alone,
// or empty.
struct TrackpadDock {
    bool keyboard = false;
    bool shortcuts = false;

    std::string rawValue() const;
    static std::optional<TrackpadDock> fromRawValue(std::string_view text);

    bool operator==(const TrackpadDock&) const = default;
};

}  // namespace kavri
