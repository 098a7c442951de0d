#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/audio/process_launcher.hpp"
#include "platform/audio/simulated_audio_hardware.hpp"
#include "platform/audioserverplugin/system_paths.hpp"

namespace kavri {

// A simulated Mac in a temporary root folder, with its audio server and script runner reset.
class SimulatedMacTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavri-mac-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv(SystemPaths::environmentName, root_.c_str(), 1);
        SimulatedAudioHardware::shared().reset();
        SimulatedAdministratorScripts::shared().reset();
    }
    void TearDown() override {
        SimulatedAudioHardware::shared().reset();
        SimulatedAdministratorScripts::shared().reset();
        ::unsetenv(SystemPaths::environmentName);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path ringFile() const { return root_ / "Library/Application Support/Kavri/Microphone.ring"; }
    std::filesystem::path driverFolder() const { return root_ / "Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver"; }

    std::filesystem::path root_;
};

}  // namespace kavri
