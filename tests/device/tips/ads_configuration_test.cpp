/*
 * Checks how the ad unit identifier is chosen from a property list and a build environment. The
 * first test passes raw bytes; the others write files into a temporary bundle folder and read them
 * through FolderBundle. Loading from bytes can fail with no value, whereas loading from a bundle
 * turns failure into the fallback configuration.
 */
#include "KavriMac/device/tips/ads_configuration.hpp"

#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(AdsConfiguration, TheEnvironmentChoosesTheIdentifier) {
    const auto onlyRelease = bytes(PropertyList::xmlDictionary({{"interstitialAdUnitID", "unit-release"}}));
    const auto both = bytes(PropertyList::xmlDictionary(
        {{"interstitialAdUnitID", "unit-release"}, {"debugInterstitialAdUnitID", "unit-debug"}}));
    const auto onlyDebug = bytes(PropertyList::xmlDictionary({{"debugInterstitialAdUnitID", "unit-debug"}}));
    struct Case {
        const char* name;
        // A reference, so the lists above must outlive the table.
        const std::vector<std::uint8_t>& data;
        AdsBuildEnvironment environment;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {"release list under debug", onlyRelease, AdsBuildEnvironment::debug, ""},
        {"release list under release", onlyRelease, AdsBuildEnvironment::release, "unit-release"},
        {"both under debug", both, AdsBuildEnvironment::debug, "unit-debug"},
        {"both under release", both, AdsBuildEnvironment::release, "unit-release"},
        {"debug list under release", onlyDebug, AdsBuildEnvironment::release, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto configuration = AdsConfiguration::load(row.data, row.environment);
        // This must stop the test on a mismatch, because the expected identifier is dereferenced
        // below.
        ASSERT_EQ(configuration.has_value(), row.identifier.has_value());
        if (configuration) {
            EXPECT_EQ(configuration->interstitialAdUnitID, *row.identifier);
        }
    }
    EXPECT_FALSE(AdsConfiguration::load(bytes("not a property list"), AdsBuildEnvironment::release));
}

class AdsBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening an output stream does not create folders, so both levels must exist before a
        // test writes a file.
        std::filesystem::create_directories(root / "Contents" / "Resources");
    }

    // Each call replaces the file's former content, so a test can rewrite an entry.
    void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(root / file) << text; }
    void info(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
        write("Contents/Info.plist", PropertyList::xmlDictionary(entries));
    }

    // Declared before root, which is initialised from its path; members are initialised in
    // declaration order.
    const testing::TemporaryFolder temporary{"kavri-ads-test"};
    const std::filesystem::path root = temporary.path();
};

TEST_F(AdsBundleTest, TheBuildEnvironmentComesFromAnExactInformationEntry) {
    FolderBundle bundle(root);
    EXPECT_EQ(currentAdsBuildEnvironment(bundle), AdsBuildEnvironment::release);  // no dictionary
    // The bundle was created before this file existed and still sees it, so the entry is not fixed
    // at construction.
    info({{"KAVRI_ADS_ENVIRONMENT", "debug"}});
    EXPECT_EQ(currentAdsBuildEnvironment(bundle), AdsBuildEnvironment::debug);
    // The match is case-sensitive; any other text means release, as does having no bundle entry.
    info({{"KAVRI_ADS_ENVIRONMENT", "Debug"}});
    EXPECT_EQ(currentAdsBuildEnvironment(bundle), AdsBuildEnvironment::release);
    EXPECT_EQ(currentAdsBuildEnvironment(), AdsBuildEnvironment::release);
}

TEST_F(AdsBundleTest, ABrokenOrMissingResourceGivesAnEmptyIdentifier) {
    FolderBundle bundle(root);
    EXPECT_FALSE(AdsConfiguration::load(bundle).hasInterstitialConfiguration());

    write("Contents/Resources/AdsConfig.plist", PropertyList::xmlDictionary({{"debugInterstitialAdUnitID", "d"}}));
    // The list is valid but lacks the release key, so the bundle overload replaces the missing
    // result with the fallback.
    EXPECT_EQ(AdsConfiguration::load(bundle, AdsBuildEnvironment::release), AdsConfiguration::fallback());
    EXPECT_EQ(AdsConfiguration::load(bundle, AdsBuildEnvironment::debug).interstitialAdUnitID, "d");

    // Without an environment given, the bundle's own entry decides.
    info({{"KAVRI_ADS_ENVIRONMENT", "debug"}});
    EXPECT_EQ(AdsConfiguration::load(bundle).interstitialAdUnitID, "d");
}

}  // namespace
}  // namespace kavri
