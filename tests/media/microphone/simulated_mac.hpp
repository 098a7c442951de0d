#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/audio/process_launcher.hpp"
#include "platform/audio/simulated_audio_hardware.hpp"
#include "platform/audioserverplugin/system_paths.hpp"
#include "tests/support/temporary_folder.hpp"

namespace kavri {

// A simulated Mac in a temporary root folder, with its audio server and script runner reset.
class SimulatedMacTest : public ::testing::Test {
protected:
    void SetUp() override {
        temporary_.emplace("kavri-mac");
        root_ = temporary_->path();
        ::setenv(SystemPaths::environmentName, root_.c_str(), 1);
        SimulatedAudioHardware::shared().reset();
        SimulatedAdministratorScripts::shared().reset();
    }
    void TearDown() override {
        SimulatedAudioHardware::shared().reset();
        SimulatedAdministratorScripts::shared().reset();
        ::unsetenv(SystemPaths::environmentName);
        temporary_.reset();
    }

    std::filesystem::path ringFile() const { return root_ / "Library/Application Support/Kavri/Microphone.ring"; }
    std::filesystem::path driverFolder() const { return root_ / "Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver"; }

    // Made by each SetUp, since a table test starts over with TearDown and SetUp per row.
    std::optional<testing::TemporaryFolder> temporary_;
    std::filesystem::path root_;
};

}  // namespace kavri
