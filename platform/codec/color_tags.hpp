#pragma once

#include <optional>
#include <string>

namespace kavri {

// The image-buffer tag for a libavutil colour code (primaries, transfer, matrix), or none for a
// code the platform has no tag for.
std::optional<std::string> primariesTag(int code);
std::optional<std::string> transferTag(int code);
std::optional<std::string> matrixTag(int code);

}  // namespace kavri
