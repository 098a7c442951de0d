#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audioserverplugin/host_clock.hpp"
#include "ring/kavri_audio_ring.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tools/kavri-audio-harness/audio_plugin_host.hpp"

namespace kavri {

// Each test gets a fresh plug-in: its bundle copied under a new name into a temporary root
// folder (the simulated Mac's root), loaded as a module of its own, with a simulated host
// clock on a 125/3 time base (500 ticks a frame).
class PlugInTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t startTicks = 1'000'000;

    void SetUp() override;
    void TearDown() override;

    // Loads a fresh copy; `bundled` false copies the bare module, outside any bundle.
    void load(bool bundled = true);
    // Loads a fresh copy and initialises it.
    void start();

    std::filesystem::path ringPath() const;
    // The ring as the application opens it: created and reset.
    KavriAudioRing* createRing();

    // Made by each SetUp, since a table test starts over with TearDown and SetUp per row.
    std::optional<testing::TemporaryFolder> temporary_;
    std::filesystem::path root_;
    std::unique_ptr<SimulatedHostClock> clock_;
    std::unique_ptr<AudioPlugInHost> host_;
    DriverRef driver_ = nullptr;
    const DriverInterface* table_ = nullptr;
    KavriAudioRing* ring_ = nullptr;
};

inline AudioPropertyAddress address(std::uint32_t selector, std::uint32_t scope = AudioScope::global,
                                    std::uint32_t element = AudioElement::main) {
    return {selector, scope, element};
}

}  // namespace kavri
