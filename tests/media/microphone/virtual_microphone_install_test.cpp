/*
 * Checks the one-time installation of the audio plug-in and its ring file, from the text of the
 * shell script to the files it leaves. installIfNeeded first looks for an installation already in
 * place, then at the attempt flag and the bundle, and only then writes a script to the temporary
 * folder and launches it with an administrator prompt. The flag in the defaults is what stops a
 * second prompt, so the tests follow closely when it is set. Scripts run against the simulated
 * root, whose runner records each launch.
 */
#include "KavriMac/media/virtual_microphone.hpp"

#include "tests/media/microphone/simulated_mac.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace kavri {
namespace {

class VirtualMicrophoneInstallTest : public SimulatedMacTest {
protected:
    void SetUp() override {
        SimulatedMacTest::SetUp();
        // The apostrophe in this folder name sends the real install through the quoting rules too.
        resources_ = root_ / "Applications/Kavri's Mac.app/Contents/Resources";
        std::filesystem::create_directories(*resources_ / "KavriAudioDriver.driver/Contents/MacOS");
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // a test copies it.
        std::ofstream(*resources_ / "KavriAudioDriver.driver/Contents/MacOS/KavriAudioDriver") << "module";
        temporary_ = root_ / "user-tmp";
        std::filesystem::create_directories(temporary_);
    }

    VirtualMicrophone::InstallEnvironment environment() {
        // Built anew for each call, so a test can change resources_ or temporary_ between two
        // calls.
        return {defaults_, scripts_, resources_, temporary_, static_cast<unsigned>(::getuid())};
    }
    bool attempted() const { return defaults_.boolean(VirtualMicrophone::installAttemptedKey); }
    bool temporaryIsEmpty() const { return std::filesystem::is_empty(temporary_); }

    MemoryUserDefaults defaults_;
    SimulatedAdministratorScripts& scripts_ = SimulatedAdministratorScripts::shared();
    std::optional<std::filesystem::path> resources_;
    // Hides the base class member of the same name, which goes on owning the root folder. This one
    // is only a path below that root.
    std::filesystem::path temporary_;
};

TEST(VirtualMicrophoneScript, QuotesSingleQuotes) {
    EXPECT_EQ(VirtualMicrophone::quote("/a b/c"), "'/a b/c'");
    // A single quote cannot be escaped inside single quotes. The text is closed, an escaped quote
    // is added and the text is reopened: it's becomes 'it', then \', then 's'. An empty string
    // still gives a pair of quotes, so the argument does not vanish.
    EXPECT_EQ(VirtualMicrophone::quote("it's"), "'it'\\''s'");
    EXPECT_EQ(VirtualMicrophone::quote(""), "''");
}

// The order matters. Plug-in and ring are prepared under names ending in .installing and moved
// into place last, and set -e stops at the first failure, so a broken run leaves nothing under the
// final names. The restart comes after both moves, and its closing true keeps a failed restart
// from failing the install.
TEST(VirtualMicrophoneScript, InstallScriptIsExact) {
    // The ring starts out closed: umask 077 creates it with mode 600, and set -C refuses to write
    // over a file that is already there. Owner and group are set before chmod 660 opens it to the
    // group. The -h options change a link itself and not what it points to.
    const std::string expected =
        "set -e\n"
        "/bin/mkdir -p \"/Library/Audio/Plug-Ins/HAL\"\n"
        "/bin/rm -rf \"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver.installing\"\n"
        "/usr/bin/ditto '/Applications/Kavri'\\''s Mac.app/Contents/Resources/KavriAudioDriver.driver' "
        "\"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver.installing\"\n"
        "/usr/sbin/chown -h -R root:wheel \"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver.installing\"\n"
        "/bin/mkdir -p \"/Library/Application Support/Kavri\"\n"
        "/usr/sbin/chown -h root:wheel \"/Library/Application Support/Kavri\"\n"
        "/bin/chmod 755 \"/Library/Application Support/Kavri\"\n"
        "/bin/rm -f '/Library/Application Support/Kavri/Microphone.ring.installing'\n"
        "(umask 077; set -C; /bin/dd if=/dev/zero bs=768032 count=1 2>/dev/null > "
        "'/Library/Application Support/Kavri/Microphone.ring.installing')\n"
        "/usr/sbin/chown -h 501 '/Library/Application Support/Kavri/Microphone.ring.installing'\n"
        "/usr/bin/chgrp -h _coreaudiod '/Library/Application Support/Kavri/Microphone.ring.installing'\n"
        "/bin/chmod 660 '/Library/Application Support/Kavri/Microphone.ring.installing'\n"
        "/bin/rm -rf \"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver\"\n"
        "/bin/mv \"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver.installing\" "
        "\"/Library/Audio/Plug-Ins/HAL/KavriAudioDriver.driver\"\n"
        "/bin/mv -f '/Library/Application Support/Kavri/Microphone.ring.installing' "
        "'/Library/Application Support/Kavri/Microphone.ring'\n"
        "/bin/launchctl kickstart -k system/com.apple.audio.coreaudiod >/dev/null 2>&1 || "
        "/usr/bin/killall coreaudiod >/dev/null 2>&1 || true\n";
    // The user number ends up as the owner of the ring, while the plug-in copy and the ring's
    // folder go to root.
    EXPECT_EQ(VirtualMicrophone::installScript(
                  "/Applications/Kavri's Mac.app/Contents/Resources/KavriAudioDriver.driver", 501),
              expected);
}

TEST(VirtualMicrophoneScript, AppleScriptEscapesBackslashesThenQuotes) {
    EXPECT_EQ(VirtualMicrophone::appleScript("/tmp/kavri-audio-install-1.sh"),
              "do shell script \"/bin/sh '/tmp/kavri-audio-install-1.sh'\" with administrator privileges");
    // The path is quoted for the shell first and then escaped for AppleScript. Backslashes are
    // doubled before double quotes get theirs. The other way round, the backslash added to a quote
    // would be doubled as well and the quote would end the string early.
    EXPECT_EQ(VirtualMicrophone::appleScript("/t\\m\"p/it's.sh"),
              "do shell script \"/bin/sh '/t\\\\m\\\"p/it'\\\\''s.sh'\" with administrator privileges");
}

TEST_F(VirtualMicrophoneInstallTest, InPlaceRunsNothing) {
    std::filesystem::create_directories(driverFolder());
    std::filesystem::create_directories(ringFile().parent_path());
    // An empty ring and an empty driver folder are enough, so only their presence is checked. This
    // check also comes before the attempt flag, which would otherwise give false.
    std::ofstream(ringFile()) << "";
    defaults_.setBoolean(VirtualMicrophone::installAttemptedKey, true);
    EXPECT_TRUE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_TRUE(scripts_.launches().empty());
}

TEST_F(VirtualMicrophoneInstallTest, OneAttemptEver) {
    defaults_.setBoolean(VirtualMicrophone::installAttemptedKey, true);
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_TRUE(scripts_.launches().empty());
}

TEST_F(VirtualMicrophoneInstallTest, NoPlugInInTheBundle) {
    resources_.reset();
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    resources_ = root_ / "elsewhere";
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_TRUE(scripts_.launches().empty());
    // Nothing was offered to the user, so the flag stays clear and a later call with a complete
    // bundle can still install.
    EXPECT_FALSE(attempted());
}

TEST_F(VirtualMicrophoneInstallTest, ApprovedInstallCopiesThePlugInAndMakesThePrivateRing) {
    int restarts = 0;
    SimulatedAudioHardware::shared().setRestartHook([&] { ++restarts; });
    // Someone left a link at the ring's path; it must not be followed.
    const auto target = root_ / "victim";
    std::ofstream(target) << "keep";
    std::filesystem::create_directories(ringFile().parent_path());
    std::filesystem::create_symlink(target, ringFile());

    EXPECT_TRUE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_TRUE(attempted());
    EXPECT_TRUE(std::filesystem::exists(driverFolder() / "Contents/MacOS/KavriAudioDriver"));
    EXPECT_FALSE(std::filesystem::is_symlink(ringFile()));
    struct stat info {};
    // lstat looks at the path itself, where stat would follow a link and describe its target.
    ASSERT_EQ(::lstat(ringFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 768032);
    // The mask 07777 drops the file type and keeps the special bits, so a stray setuid bit would
    // fail here.
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_uid, ::getuid());
    std::ifstream victim(target);
    std::string kept;
    victim >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(temporaryIsEmpty());

    const auto launches = scripts_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].executable, "/usr/bin/osascript");
    ASSERT_EQ(launches[0].arguments.size(), 2u);
    EXPECT_EQ(launches[0].arguments[0], "-e");
    // The end of the script's file name varies, so only the beginning of the command is compared.
    EXPECT_TRUE(launches[0].arguments[1].starts_with("do shell script \"/bin/sh '" + temporary_.string() +
                                                     "/kavri-audio-install-"));
    ASSERT_EQ(scripts_.scripts().size(), 1u);
    // The text that ran must equal installScript for the same bundle and user, which ties this run
    // to the exact script test.
    EXPECT_EQ(scripts_.scripts()[0], VirtualMicrophone::installScript(
                                         (*resources_ / "KavriAudioDriver.driver").string(), ::getuid()));
}

TEST_F(VirtualMicrophoneInstallTest, CancelledPromptIsNotRepeated) {
    scripts_.setPrompt(SimulatedAdministratorScripts::Prompt::cancel);
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_TRUE(attempted());
    EXPECT_TRUE(temporaryIsEmpty());
    // Approval would now succeed, yet the flag from the cancelled prompt prevents a second launch
    // and the count stays at 1.
    scripts_.setPrompt(SimulatedAdministratorScripts::Prompt::approve);
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_EQ(scripts_.launches().size(), 1u);
}

TEST_F(VirtualMicrophoneInstallTest, UnlaunchablePromptLeavesTheAttemptForLater) {
    scripts_.setPrompt(SimulatedAdministratorScripts::Prompt::unlaunchable);
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    // No prompt appeared, unlike with a cancelled one, so the attempt is not used up.
    EXPECT_FALSE(attempted());
    EXPECT_TRUE(temporaryIsEmpty());
}

// A script that stops half-way publishes nothing: later calls do not take the pieces for an
// installed microphone, and no ring file is ever open to all.
TEST_F(VirtualMicrophoneInstallTest, AFailedScriptLeavesNothingThatCountsAsInstalled) {
    struct Row {
        const char* name;
        // Run after SetUp, because each row gets a new root folder and a reset script runner.
        std::function<void()> breakIt;
    };
    const Row rows[] = {
        {"no audio server group", [this] { scripts_.setAudioServerGroupAvailable(false); }},
        {"the ring's folder is a file", [this] {
             // Only the folder above is made. A plain file then takes the place of the ring's
             // folder, so the script's mkdir -p fails and set -e ends it.
             std::filesystem::create_directories(ringFile().parent_path().parent_path());
             std::ofstream(ringFile().parent_path()) << "in the way";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test framework has already called SetUp once, so each row first takes down what the
        // previous round left.
        TearDown();
        SetUp();
        // The defaults belong to the fixture and outlive SetUp. Without this, the flag set by the
        // first row would keep the second from launching anything.
        defaults_.setBoolean(VirtualMicrophone::installAttemptedKey, false);
        row.breakIt();
        EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
        EXPECT_TRUE(attempted());
        EXPECT_FALSE(std::filesystem::exists(driverFolder()));
        EXPECT_FALSE(std::filesystem::exists(ringFile()));
        // The second call must neither prompt again nor accept the leftovers, so the launch count
        // stays at 1.
        EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
        EXPECT_EQ(scripts_.launches().size(), 1u);
        EXPECT_EQ(SimulatedAudioHardware::shared().restarts(), 0u);
        struct stat info {};
        // How far the script got depends on the row, so the half-made ring is checked only if it
        // exists. The mask 0007 picks the permissions of all other users.
        if (::lstat((ringFile().string() + ".installing").c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 0007, 0u);
        }
    }
}

TEST_F(VirtualMicrophoneInstallTest, TheRingsFolderIsClosedToOthersBeforeTheRingIsMade) {
    std::filesystem::create_directories(ringFile().parent_path());
    // chmod sets the mode exactly, whereas the mode of a newly made folder is narrowed by the
    // process's umask.
    ASSERT_EQ(::chmod(ringFile().parent_path().c_str(), 0777), 0);
    EXPECT_TRUE(VirtualMicrophone::installIfNeeded(environment()));
    struct stat info {};
    ASSERT_EQ(::stat(ringFile().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    const std::string script = scripts_.scripts().at(0);
    // The final mode cannot show when the folder was closed, so the order is read from the script:
    // the chmod must stand before the dd that makes the ring.
    const auto closed = script.find("/bin/chmod 755 \"/Library/Application Support/Kavri\"");
    ASSERT_NE(closed, std::string::npos);
    EXPECT_LT(closed, script.find("/bin/dd "));
}

TEST_F(VirtualMicrophoneInstallTest, UnwritableTemporaryFolder) {
    temporary_ = root_ / "missing" / "folder";
    EXPECT_FALSE(VirtualMicrophone::installIfNeeded(environment()));
    EXPECT_TRUE(scripts_.launches().empty());
    // The script could not be written, so no prompt was shown and the attempt remains available.
    EXPECT_FALSE(attempted());
}

}  // namespace
}  // namespace kavri
