#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/screen_scene.hpp"

namespace kavri {

// The application object: owns the one central model for the life of the process and shows its
// two scenes, the main window and the menu-bar extra. Nothing else starts here: the model's
// construction starts every service.
class KavriHostApp {
public:
    struct Options {
        // Plays the run command's user and keeps the window's screenshots in this folder.
        std::optional<std::filesystem::path> walkthrough;
        // After the walkthrough the program stays until it is closed.
        bool keepRunning = false;
        // A test picture on the screen paints the frame marker with its uptime.
        bool frameMarker = false;
        // What the Mac's user has on the screen.
        ScreenScene scene = ScreenScene::desktop;
    };
    // Throws std::invalid_argument with a usage text.
    static Options parse(const std::vector<std::string>& arguments);

    // Runs the toolkit's application loop; returns 0 when it ends normally.
    static int run(int argc, char** argv, const Options& options);
};

}  // namespace kavri
