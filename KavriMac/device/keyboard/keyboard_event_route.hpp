#pragma once

#include "core/uuid_text.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

namespace kavri {

// Which keyboard surface owns the keyboard events now, so that events captured for a surface
// that has since lost the keyboard are recognised and dropped. Safe from any thread.
class KeyboardEventRoute final {
public:
    struct Snapshot {
        std::optional<Uuid> owner;
        // Changes with every change of owner, so an old snapshot never becomes current again.
        std::uint64_t epoch = 0;
        bool operator==(const Snapshot&) const = default;
    };

    KeyboardEventRoute() = default;

    Snapshot snapshot() const;
    // A snapshot without an owner is never current.
    bool isCurrent(const Snapshot& snapshot) const;
    void select(const std::optional<Uuid>& owner);
    // Gives up the keyboard only when `owner` still holds it.
    void invalidate(const Uuid& owner);

private:
    mutable std::mutex lock_;
    Snapshot current_;
};

}  // namespace kavri
