#pragma once

#include <optional>
#include <string_view>

namespace kavri {

// What the simulated screen shows: a desktop in use, or a picture that moves everywhere at once
// for an encoder's worst case.
enum class ScreenScene { desktop, stress };

std::string_view toString(ScreenScene scene);
// "desktop" or "stress"; none for any other text.
std::optional<ScreenScene> screenSceneFromString(std::string_view text);

}  // namespace kavri
