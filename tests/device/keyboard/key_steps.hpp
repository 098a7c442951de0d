#pragma once

#include "KavriMac/wire/control.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace kavri::test {

// One key message as the host sees it: code, direction and the caps-lock state it reports.
struct KeyStep {
    std::uint16_t code = 0;
    bool down = false;
    std::optional<bool> capsLock;
    bool operator==(const KeyStep&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const KeyStep& step) {
    out << step.code << (step.down ? " down" : " up");
    if (step.capsLock) out << (*step.capsLock ? " caps" : " nocaps");
    return out;
}

using Steps = std::vector<KeyStep>;

inline KeyStep down(std::uint16_t code) { return {code, true, std::nullopt}; }
inline KeyStep up(std::uint16_t code) { return {code, false, std::nullopt}; }

// The key steps of `controls`, after checking that each is a bare key message that passes the
// control message's own validation.
inline Steps steps(const std::vector<Control>& controls) {
    Steps out;
    for (const Control& control : controls) {
        EXPECT_EQ(control.kind, Control::Kind::key);
        EXPECT_NO_THROW(control.validate());
        Control bare(Control::Kind::key, 0, 0, control.code, control.down);
        bare.capsLock = control.capsLock;
        EXPECT_EQ(control, bare) << "a key message carries nothing else";
        out.push_back({control.code, control.down, control.capsLock});
    }
    return out;
}

}  // namespace kavri::test
