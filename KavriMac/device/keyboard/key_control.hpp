#pragma once

#include "KavriMac/wire/control.hpp"

#include <cstdint>

namespace kavri {

// A bare key press or release: every device-made key message starts as one.
inline Control keyControl(std::uint16_t code, bool down) { return Control(Control::Kind::key, 0, 0, code, down); }

}  // namespace kavri
