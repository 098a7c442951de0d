#pragma once

#include "KavriMac/device/keyboard/shortcut_draft.hpp"
#include "KavriMac/device/keyboard/shortcut_preset.hpp"
#include "KavriMac/device/surface/floating_placement.hpp"
#include "KavriMac/device/surface/phone_l2_panels.hpp"
#include "core/geometry.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

using PhoneL2Panels = PhoneL2PanelsFor<ShortcutDraft>;

// A button of the iPhone's control surface.
enum class PhoneL2Control { tools, keyboard, dictation, shortcuts, remote, viewer, click, rightClick, paste, settings };

std::string_view toString(PhoneL2Control control);
std::optional<PhoneL2Control> phoneL2ControlFromString(std::string_view text);
const std::vector<PhoneL2Control>& allPhoneL2Controls();

struct PhoneL2Insets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    bool operator==(const PhoneL2Insets&) const = default;
};

// A panel drag in progress: the distance dragged so far.
struct PhoneL2Drag {
    PhoneL2Panel panel = PhoneL2Panel::tools;
    Size translation;
    bool operator==(const PhoneL2Drag&) const = default;
};

// Where everything on the iPhone's floating control surface goes: the picture, the tools panel
// and its buttons, the shortcuts bar, the editor card, the room for notices, and the limits of a
// drag. A pure value of its inputs; the views make one afresh on every change and draw at its
// rectangles. In window points, the top and leading insets at the small coordinates.
class PhoneL2Layout {
public:
    enum class Surface { remote, viewer, trackpad };
    enum class ScrollAxis { horizontal, vertical };

    struct Slot {
        PhoneL2Control control;
        Rect frame;  // its 44 x 44 button
        bool operator==(const Slot&) const = default;
    };

    // Lengths bound for the views as well; those marked * shape the layout here.
    static constexpr double margin = 16;
    static constexpr double target = 44;  // * every button's side
    static constexpr double gap = 8;      // * between buttons; panel clearance of the picture search
    static constexpr double spacing = 12;
    static constexpr double sectionSpacing = 16;
    static constexpr double sectionGap = 24;
    static constexpr double edge = 8;
    static constexpr double panelWidth = 64;  // * a panel square's side and every bar's thickness
    static constexpr double panelInset = 10;  // * free space at each end of a bar
    static constexpr double radius = 16;
    static constexpr double sink = 10;
    static constexpr double editorMaxWidth = 320;  // *
    static constexpr double editorHeight = 276;    // *
    static constexpr double entryCardMax = 430;
    static constexpr double entryFooterWidth = 200;
    static constexpr double primaryActionMin = 52;
    static constexpr double listRowMin = 56;
    static constexpr double pickerColumnMin = 230;

    PhoneL2Layout(Size size, PhoneL2Insets safeArea, double keyboard, Surface surface,
                  PhoneL2Placement placement = PhoneL2Placement(), PhoneL2Panels panels = PhoneL2Panels(),
                  int shortcutCount = static_cast<int>(ShortcutPreset::standard().size()), std::optional<PhoneL2Drag> drag = std::nullopt,
                  bool remoteMode = true);

    // The tools bar's buttons in order.
    static std::vector<PhoneL2Control> order(Surface surface, bool remoteMode = true);
    // The window turned to landscape.
    static Size streamSize(Size window);
    // Buttons that one bar of that length holds.
    static int capacity(double length);

    std::optional<Rect> frame(PhoneL2Control control) const;
    // The placement to store when `drag` ends.
    PhoneL2Placement dropped(const PhoneL2Drag& drag) const;
    // The placement with that panel moved to the other side, in this orientation.
    PhoneL2Placement mirrored(PhoneL2Panel panel) const;

    bool landscape;
    Surface surface;
    Rect viewport;
    Rect pictureArea;
    Rect controlPanel;
    Rect shortcutPanel;
    Rect shortcutsToggle;
    Rect shortcutPresets;
    std::optional<ScrollAxis> shortcutsScroll;
    std::vector<Slot> slots;
    Rect editor;
    Rect noticeArea;
    std::vector<Rect> panelFrames;
    PhoneL2Placement placement;
    Rect reach;
    Rect bounds;

    bool operator==(const PhoneL2Layout&) const = default;

private:
    // A panel as dragged: `glass` (as drawn) must stay inside `bounds`, the origin of `anchor`
    // (its square) inside `reach`; a panel whose content scrolls moves only across that axis.
    struct Grip {
        Rect glass;
        Rect anchor;
        std::optional<ScrollAxis> scroll;

        Size shift(Size translation, const Rect& bounds, const Rect& reach) const;
        bool operator==(const Grip&) const = default;
    };

    const Grip& grip(PhoneL2Panel panel) const { return panel == PhoneL2Panel::tools ? toolsGrip : shortcutsGrip; }

    Grip toolsGrip;
    Grip shortcutsGrip;
};

}  // namespace kavri
