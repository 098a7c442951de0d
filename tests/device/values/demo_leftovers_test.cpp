/*
 * Builds a small folder tree, sweeps it for demo leftovers and checks which items go and which
 * stay. The kept items are near misses in prefix, extension or letter case, and a separate folder
 * behind a symbolic link shows whether the sweep reaches outside its two roots.
 */
#include "KavriMac/device/values/demo_leftovers.hpp"

#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kavri {
namespace {

TEST(DemoLeftovers, RemovesOnlyTheDemonstrationsItemsAndNeverFollowsALink) {
    const testing::TemporaryFolder folder{"kavri-leftovers"};
    const std::filesystem::path root = folder.path();
    auto preferences = root / "Preferences";
    auto temporary = root / "tmp";
    auto elsewhere = root / "elsewhere";
    std::filesystem::create_directories(preferences);
    std::filesystem::create_directories(temporary / "DemoClipboard-1" / "inner");
    std::filesystem::create_directories(elsewhere);
    // This file is reachable from the swept folder only through the link, so losing it would mean
    // the link was followed.
    std::ofstream(elsewhere / "keep.txt") << "keep";
    // Only the first name has both the lower-case prefix and the .plist ending.
    for (auto name : {"orbitlane.trelmox.demo.one.plist", "orbitlane.trelmox.demo.two.json", "other.plist",
                      "Orbitlane.trelmox.demo.x.plist"}) {
        std::ofstream(preferences / name) << "x";
    }
    std::filesystem::create_directories(temporary / "demoClipboard-2");
    std::filesystem::create_directory_symlink(elsewhere, temporary / "DemoClipboard-link");

    std::vector<std::string> removed;
    DemoLeftovers::sweep(preferences, temporary, [&](const std::string& name) { removed.push_back(name); });
    // The callback receives the name without .plist, and the items removed from the temporary
    // folder are not reported.
    EXPECT_EQ(removed, std::vector<std::string>{"orbitlane.trelmox.demo.one"});
    EXPECT_FALSE(std::filesystem::exists(preferences / "orbitlane.trelmox.demo.one.plist"));
    EXPECT_TRUE(std::filesystem::exists(preferences / "orbitlane.trelmox.demo.two.json"));
    EXPECT_TRUE(std::filesystem::exists(preferences / "other.plist"));
    EXPECT_TRUE(std::filesystem::exists(preferences / "Orbitlane.trelmox.demo.x.plist"));
    EXPECT_FALSE(std::filesystem::exists(temporary / "DemoClipboard-1"));
    EXPECT_TRUE(std::filesystem::exists(temporary / "demoClipboard-2"));
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary / "DemoClipboard-link")));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));

    // Missing folders must be tolerated without an exception or a callback.
    DemoLeftovers::sweep(root / "missing", root / "missing-too", [](const std::string&) { FAIL(); });
}

}  // namespace
}  // namespace kavri
