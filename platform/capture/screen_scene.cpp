/*
 * Converts a scene to its name and back; matching is exact and case-sensitive, so "Desktop" or ""
 * gives none.
 */
#include "platform/capture/screen_scene.hpp"

namespace kavri {

std::string_view toString(ScreenScene scene) { return scene == ScreenScene::desktop ? "desktop" : "stress"; }

std::optional<ScreenScene> screenSceneFromString(std::string_view text) {
    if (text == "desktop") return ScreenScene::desktop;
    if (text == "stress") return ScreenScene::stress;
    return std::nullopt;
}

}  // namespace kavri
