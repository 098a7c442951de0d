/*
 * Gives each test a private root folder and its own copy of the driver module to load. SetUp
 * points the paths' environment variable at that folder before load or start opens the module, and
 * the ring and the simulated clock live in the same folder. TearDown releases these in the reverse
 * direction, the host first and the folder last.
 */
#include "tests/KavriAudioDriver/plug_in_fixture.hpp"

#include "platform/audioserverplugin/system_paths.hpp"

#include <cstdlib>

namespace kavri {

void PlugInTest::SetUp() {
    temporary_.emplace("kavri-driver");
    root_ = temporary_->path();
    ::setenv(SystemPaths::environmentName, root_.c_str(), 1);
    // Makes the ring's folder but not the ring, so a test can load the plug-in before createRing
    // is called.
    std::filesystem::create_directories(ringPath().parent_path());
    clock_ = std::make_unique<SimulatedHostClock>(root_ / "host-clock", HostClock::TimeBase{125, 3}, startTicks);
}

void PlugInTest::TearDown() {
    host_.reset();
    if (ring_ != nullptr) KavriAudioRingClose(ring_);
    clock_.reset();
    temporary_.reset();
}

void PlugInTest::load(bool bundled) {
    const std::filesystem::path source = KAVRI_AUDIO_DRIVER_BUNDLE;
    std::filesystem::path module;
    if (bundled) {
        const auto copy = root_ / "KavriAudioDriver.driver";
        std::filesystem::copy(source, copy, std::filesystem::copy_options::recursive);
        module = copy / "Contents" / "MacOS" / "KavriAudioDriver";
    } else {
        std::filesystem::create_directories(root_ / "bare");
        module = root_ / "bare" / "KavriAudioDriver";
        std::filesystem::copy_file(source / "Contents" / "MacOS" / "KavriAudioDriver", module);
    }
    host_ = std::make_unique<AudioPlugInHost>(module);
    driver_ = host_->driver();
    table_ = &host_->table();
}

void PlugInTest::start() {
    load();
    ASSERT_EQ(host_->initialize(), 0);
}

std::filesystem::path PlugInTest::ringPath() const {
    return root_ / "Library" / "Application Support" / "Kavri" / "Microphone.ring";
}

KavriAudioRing* PlugInTest::createRing() {
    ring_ = KavriAudioRingOpen(ringPath().c_str(), true);
    return ring_;
}

}  // namespace kavri
