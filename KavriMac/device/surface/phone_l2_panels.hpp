#pragma once

#include <optional>
#include <utility>

namespace kavri {

// The open, folded and editing states of the iPhone's two panels. `Draft` is the preset editor's
// draft.
template <typename Draft>
class PhoneL2PanelsFor {
public:
    // folded shows only the bar's toggle; open and editing show the whole bar.
    class Shortcuts {
    public:
        enum class Kind { editing, closed, folded, open };

        static Shortcuts editing(Draft draft) { return Shortcuts(Kind::editing, std::move(draft)); }
        static Shortcuts closed() { return Shortcuts(Kind::closed, std::nullopt); }
        static Shortcuts folded() { return Shortcuts(Kind::folded, std::nullopt); }
        static Shortcuts open() { return Shortcuts(Kind::open, std::nullopt); }

        Kind kind() const { return kind_; }
        const std::optional<Draft>& draft() const { return draft_; }

        bool operator==(const Shortcuts&) const = default;

    private:
        Shortcuts(Kind kind, std::optional<Draft> draft) : kind_(kind), draft_(std::move(draft)) {}

        Kind kind_;
        std::optional<Draft> draft_;
    };

    bool toolsOpen = false;
    Shortcuts shortcuts = Shortcuts::closed();

    PhoneL2PanelsFor() = default;
    PhoneL2PanelsFor(bool toolsOpen, Shortcuts shortcuts) : toolsOpen(toolsOpen), shortcuts(std::move(shortcuts)) {}

    bool shortcutsShown() const { return shortcuts.kind() != Shortcuts::Kind::closed; }
    bool shortcutsOpen() const {
        return shortcuts.kind() == Shortcuts::Kind::open || shortcuts.kind() == Shortcuts::Kind::editing;
    }
    const std::optional<Draft>& draft() const { return shortcuts.draft(); }

    void toggleTools() { toolsOpen = !toolsOpen; }
    // Closing drops an editor's draft.
    void toggleShortcuts() { shortcuts = shortcutsShown() ? Shortcuts::closed() : Shortcuts::open(); }
    void toggleShortcutCard() {
        shortcuts = shortcuts.kind() == Shortcuts::Kind::folded ? Shortcuts::open() : Shortcuts::folded();
    }

    bool operator==(const PhoneL2PanelsFor&) const = default;
};

}  // namespace kavri
