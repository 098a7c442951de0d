// kavri-audio-harness PLUGIN RING FRAMES
//
// Loads the plug-in module PLUGIN (the module file, or its .driver bundle folder), lets it read
// the ring file RING as the system's microphone ring, reads FRAMES frames through its IO
// operations as the audio server would, and prints one JSON object: the device's name, UID,
// sample rate and channels, and the peak and RMS of the frames read.
//
// RING must lie at <root>/Library/Application Support/Kavri/Microphone.ring; <root> becomes the
// simulated Mac's root folder for the plug-in.

#include "tools/kavri-audio-harness/audio_plugin_host.hpp"
#include "platform/audioserverplugin/system_paths.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace {

constexpr std::string_view ringSystemPath = "/Library/Application Support/Kavri/Microphone.ring";
constexpr std::uint32_t maximumFrames = 48000u * 600u;

int usage(const char* message) {
    std::fprintf(stderr, "kavri-audio-harness: %s\nusage: kavri-audio-harness PLUGIN RING FRAMES\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage("three arguments expected");
    std::filesystem::path plugIn = argv[1];
    const std::string_view ring = argv[2];
    const std::string_view framesText = argv[3];

    std::uint32_t frames = 0;
    const auto parsed = std::from_chars(framesText.data(), framesText.data() + framesText.size(), frames);
    if (parsed.ec != std::errc{} || parsed.ptr != framesText.data() + framesText.size() || frames == 0 ||
        frames > maximumFrames) {
        return usage("FRAMES must be a whole number from 1 to 28800000");
    }
    if (ring.size() <= ringSystemPath.size() || !ring.ends_with(ringSystemPath)) {
        return usage("RING must end in /Library/Application Support/Kavri/Microphone.ring");
    }
    const std::string root(ring.substr(0, ring.size() - ringSystemPath.size()));
    ::setenv(kavri::SystemPaths::environmentName, root.c_str(), 1);

    std::error_code error;
    if (std::filesystem::is_directory(plugIn, error)) {
        plugIn = plugIn / "Contents" / "MacOS" / plugIn.stem();
    }
    try {
        kavri::AudioPlugInHost host(plugIn);
        const auto report = kavri::measurePlugIn(host, "KavriMicrophone-orbitlane", frames);
        std::printf("%s\n", report.json().c_str());
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kavri-audio-harness: %s\n", failure.what());
        return 1;
    }
}
