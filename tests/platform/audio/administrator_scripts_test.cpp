/*
 * Runs small shell scripts through the simulated administrator prompt and checks exit codes, files
 * and recorded launches. A test writes a script into a temporary folder, run() wraps it in an
 * osascript statement, and the launcher decides whether it is executed. The environment variable
 * set by the fixture makes /Library paths in the script land under that folder. The launcher and
 * the audio hardware are shared objects, so both are reset around each test.
 */
#include "platform/audio/process_launcher.hpp"
#include "platform/audio/simulated_audio_hardware.hpp"
#include "platform/audioserverplugin/system_paths.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kavri {
namespace {

class AdministratorScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(SystemPaths::environmentName, root_.c_str(), 1);
        scripts_.reset();
        SimulatedAudioHardware::shared().reset();
    }
    // The variable belongs to the whole process; left set, it would point later tests at this
    // fixture's folder.
    void TearDown() override {
        ::unsetenv(SystemPaths::environmentName);
        scripts_.reset();
        SimulatedAudioHardware::shared().reset();
    }

    std::filesystem::path writeScript(const std::string& name, const std::string& text) {
        const auto path = root_ / name;
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the script can be run.
        std::ofstream(path) << text;
        return path;
    }
    // `path` is plain here; the statement quotes it as the application does.
    int run(const std::filesystem::path& path) {
        auto process = scripts_.launch(
            "/usr/bin/osascript", {"-e", "do shell script \"/bin/sh '" + path.string() + "'\" with administrator privileges"});
        // A launch that gives no process becomes -1, distinct from the script exit codes 0, 1 and
        // 3 expected below.
        return process ? process->waitUntilExit() : -1;
    }

    const testing::TemporaryFolder temporary_{"kavri-root"};
    // Initialised from temporary_, which therefore has to be declared first.
    const std::filesystem::path root_ = temporary_.path();
    SimulatedAdministratorScripts& scripts_ = SimulatedAdministratorScripts::shared();
};

TEST_F(AdministratorScriptsTest, ApprovedScriptsRunAgainstTheRoot) {
    const auto source = root_ / "source";
    std::filesystem::create_directories(source / "Contents");
    std::ofstream(source / "Contents" / "file") << "x";
    int restarts = 0;
    // The hook holds a reference to a local, so it must not be called after this test body
    // returns.
    SimulatedAudioHardware::shared().setRestartHook([&] { ++restarts; });
    const auto script = writeScript("install.sh", "set -e\n/bin/mkdir -p \"/Library/Test\"\n/usr/bin/ditto '" +
                                                      source.string() + "' \"/Library/Test/Copy\"\n"
                                                      "/usr/sbin/chown -R root:wheel \"/Library/Test/Copy\"\n"
                                                      "/bin/launchctl kickstart -k system/x >/dev/null 2>&1 || true\n");
    // With set -e, a failing mkdir, ditto or chown would end the script with a nonzero code. The
    // launchctl line hides its own failure with || true, so the restart counts below are what
    // prove it took effect.
    EXPECT_EQ(run(script), 0);
    EXPECT_TRUE(std::filesystem::exists(root_ / "Library/Test/Copy/Contents/file"));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(SimulatedAudioHardware::shared().restarts(), 1u);
    ASSERT_EQ(scripts_.scripts().size(), 1u);
    EXPECT_NE(scripts_.scripts()[0].find("\"/Library/Test\""), std::string::npos);  // the text as written
}

TEST_F(AdministratorScriptsTest, FailuresAndRefusals) {
    const auto failing = writeScript("fail.sh", "exit 3\n");
    EXPECT_EQ(run(failing), 3);

    const auto marker = writeScript("mark.sh", "/bin/mkdir -p \"/Library/Marker\"\n");
    // A cancelled prompt still gives a process, which exits with 1 without running the script; an
    // unlaunchable one gives no process at all.
    scripts_.setPrompt(SimulatedAdministratorScripts::Prompt::cancel);
    EXPECT_EQ(run(marker), 1);
    EXPECT_FALSE(std::filesystem::exists(root_ / "Library/Marker"));
    scripts_.setPrompt(SimulatedAdministratorScripts::Prompt::unlaunchable);
    EXPECT_EQ(scripts_.launch("/usr/bin/osascript", {"-e", "x"}), nullptr);
    // Approval is restored so that the refusals below come from the arguments and not from the
    // prompt.
    scripts_.setPrompt(SimulatedAdministratorScripts::Prompt::approve);
    EXPECT_EQ(scripts_.launch("/usr/bin/other", {}), nullptr);

    // Statements that are not one quoted script for /bin/sh are refused.
    for (const std::string& statement : {std::string("do shell script \"/bin/sh ") + marker.string() + "\" with administrator privileges",
                                        std::string("do shell script \"/bin/sh '") + marker.string() + "'; rm -rf /x\" with administrator privileges",
                                        std::string("do shell script \"/bin/sh '") + marker.string() + "'\"",
                                        std::string("do shell script \"/bin/sh '") + marker.string() + "\"'\" with administrator privileges"}) {
        SCOPED_TRACE(statement);
        // In order, the statements lack the single quotes, add a second command after the quoted
        // path, leave out the privileges clause, and put a double quote inside the path. Each
        // still launches, then exits with 1.
        auto process = scripts_.launch("/usr/bin/osascript", {"-e", statement});
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(process->waitUntilExit(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "Library/Marker"));
    // Two runs, two launches that returned null and four refused statements make 8, so failed
    // launches are recorded too.
    EXPECT_EQ(scripts_.launches().size(), 8u);
}

TEST_F(AdministratorScriptsTest, TheAudioServerGroupCanBeMissing) {
    std::filesystem::create_directories(root_ / "Library");
    std::ofstream(root_ / "Library" / "file") << "x";
    for (const char* options : {"", "-h "}) {
        SCOPED_TRACE(options);
        // The previous round left the group missing, so it is made available again before the
        // first run.
        scripts_.setAudioServerGroupAvailable(true);
        const auto script =
            writeScript("group.sh", std::string("/usr/bin/chgrp ") + options + "_coreaudiod '/Library/file'\n");
        EXPECT_EQ(run(script), 0);
        scripts_.setAudioServerGroupAvailable(false);
        // chgrp is the script's only command, so its failure becomes the exit code even without
        // set -e.
        EXPECT_NE(run(script), 0);
    }
}

}  // namespace
}  // namespace kavri
