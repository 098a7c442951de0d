/*
 * Tests the small JSON files that carry auto-launch settings, helper memory and the standby node
 * between runs, and the lock that gives the node one holder at a time. A missing or damaged file
 * reads as defaults, or as no node, instead of raising an error. A save that cannot finish is
 * silent and leaves the old file in place. The lock is tried within one process and then across a
 * fork.
 */
#include "KavriMac/mesh/auto_launch_store.hpp"
#include "core/atomic_file.hpp"
#include "core/regular_file.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavri {
namespace {

class AutoLaunchStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = AutoLaunchStore(root / "Application Support" / "Trelmox");
    }

    std::string contents(const char* name) const { return readRegularFile(store.folder() / name, 1 << 20).bytes; }
    // Bypasses save() so that a test can plant text the store itself would not write. The folder
    // is made first, since the fixture only names it.
    void write(const char* name, std::string_view text) const {
        std::filesystem::create_directories(store.folder());
        writeFileAtomically(store.folder() / name, text);
    }

    const testing::TemporaryFolder temporary{"kavri-autolaunch"};
    const std::filesystem::path root = temporary.path();
    AutoLaunchStore store;
};

TEST_F(AutoLaunchStoreTest, DefaultsWhenFilesAreMissing) {
    // cleanQuit defaults to true, so a first run without a file is not taken for a crash.
    EXPECT_EQ(store.settings(), (AutoLaunchSettings{false, true, std::nullopt}));
    EXPECT_EQ(store.memory(), AutoLaunchMemory{});
    EXPECT_EQ(store.node(), std::nullopt);
    EXPECT_EQ(store.nodeState(), store.folder() / "Tailscale");
}

// A file counts as a whole or not at all: one missing or mistyped key discards the good ones too,
// so the row with standby as "yes" also loses its openAtLogin. A null standby equals an absent
// one, and unknown keys are ignored.
TEST_F(AutoLaunchStoreTest, SettingsFilesAsTheyRead) {
    struct Case {
        const char* text;
        AutoLaunchSettings expected;
    } cases[] = {
        {R"({"openAtLogin":true,"cleanQuit":false,"standby":true})", {true, false, true}},
        {R"({"openAtLogin":true,"cleanQuit":false})", {true, false, std::nullopt}},
        {R"({"openAtLogin":true,"cleanQuit":false,"standby":null,"other":1})", {true, false, std::nullopt}},
        {R"({"openAtLogin":true})", {}},                                  // cleanQuit is required
        {R"({"cleanQuit":false})", {}},                                   // openAtLogin is required
        {R"({"openAtLogin":1,"cleanQuit":false})", {}},                   // a number is no Boolean
        {R"({"openAtLogin":true,"cleanQuit":false,"standby":"yes"})", {}},
        {R"([true])", {}},
        {R"({"openAtLogin":true,)", {}},
        {"", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        write("auto-launch.json", row.text);
        EXPECT_EQ(store.settings(), row.expected);
    }
}

TEST_F(AutoLaunchStoreTest, RecordsRoundTripAndLeaveAbsentKeysOut) {
    store.save(AutoLaunchSettings{true, false, std::nullopt});
    EXPECT_EQ(contents("auto-launch.json"), R"({"openAtLogin":true,"cleanQuit":false})");
    store.save(AutoLaunchSettings{false, true, false});
    EXPECT_EQ(store.settings(), (AutoLaunchSettings{false, true, false}));

    store.save(AutoLaunchMemory{std::nullopt, {}});
    EXPECT_EQ(contents("auto-launch-helper.json"), R"({"relaunches":[]})");
    AutoLaunchMemory memory{"login-7", {{100.5}, {700}}};
    store.save(memory);
    EXPECT_EQ(contents("auto-launch-helper.json"), R"({"handledLogin":"login-7","relaunches":[100.5,700.0]})");
    EXPECT_EQ(store.memory(), memory);

    store.save(StandbyNode{"trelmox-mac-studio-abc123", "Studio"});
    EXPECT_EQ(contents("standby-node.json"), R"({"hostname":"trelmox-mac-studio-abc123","name":"Studio"})");
    EXPECT_EQ(store.node(), (StandbyNode{"trelmox-mac-studio-abc123", "Studio"}));
}

TEST_F(AutoLaunchStoreTest, DamagedMemoryAndNodeFilesReadAsDefaults) {
    for (const char* text : {R"({"handledLogin":"x"})", R"({"relaunches":["soon"]})", R"({"relaunches":{}})"}) {
        SCOPED_TRACE(text);
        write("auto-launch-helper.json", text);
        EXPECT_EQ(store.memory(), AutoLaunchMemory{});
    }
    for (const char* text : {R"({"hostname":"a"})", R"({"name":"a"})", R"({"hostname":1,"name":"a"})"}) {
        SCOPED_TRACE(text);
        write("standby-node.json", text);
        EXPECT_EQ(store.node(), std::nullopt);
    }
}

TEST_F(AutoLaunchStoreTest, AFailedWriteKeepsTheOldFile) {
    store.save(AutoLaunchSettings{true, false, true});
    // Without write permission on the folder, no new file can be made in it to replace the old
    // one.
    std::filesystem::permissions(store.folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    store.save(AutoLaunchSettings{false, true, false});
    std::filesystem::permissions(store.folder(), std::filesystem::perms::owner_all);
    // Root is not held back by the permission bits, so for it the second save can go through and
    // the old settings are not expected.
    if (::geteuid() != 0) {
        EXPECT_EQ(store.settings(), (AutoLaunchSettings{true, false, true}));
    }

    AutoLaunchStore below(root / "file" / "Trelmox");
    // A regular file now stands where the parent folder belongs, so the folder cannot be made. The
    // stream is a temporary, closed before the save runs.
    std::ofstream(root / "file") << "x";
    below.save(AutoLaunchSettings{true, false, true});  // silent
    EXPECT_EQ(below.settings(), AutoLaunchSettings{});
}

TEST_F(AutoLaunchStoreTest, NodeLockIsExclusiveWithinTheProcess) {
    auto first = store.lockNode();
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->descriptor(), 0);
    struct stat info {};
    ASSERT_EQ(::stat((store.folder() / "tailnet.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second attempt in the same process must fail too, which POSIX fcntl record locks would not
    // give, as they belong to the process.
    EXPECT_EQ(store.lockNode(), nullptr);
    first->release();
    EXPECT_EQ(first->descriptor(), -1);
    first->release();
    auto second = store.lockNode();
    ASSERT_NE(second, nullptr);
    second.reset();  // destruction releases too
    EXPECT_NE(store.lockNode(), nullptr);
    // The empty file stays behind after release, so its presence says nothing about whether the
    // lock is held.
    EXPECT_TRUE(std::filesystem::exists(store.folder() / "tailnet.lock"));
    EXPECT_EQ(std::filesystem::file_size(store.folder() / "tailnet.lock"), 0u);
}

TEST_F(AutoLaunchStoreTest, NodeLockIsExclusiveBetweenProcesses) {
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through the pipe instead of assertions and leaves with _exit, so it runs
    // neither destructors nor the fixture's teardown; its lock ends with the process.
    if (child == 0) {
        auto lock = store.lockNode();
        char answer = lock ? 'y' : 'n';
        (void)!::write(toParent[1], &answer, 1);
        char go = 0;
        (void)!::read(toChild[0], &go, 1);  // holds the lock until the parent says so
        ::_exit(lock ? 0 : 1);
    }
    char answer = 0;
    // Blocks until the child has made its attempt, so the parent's own try cannot come first.
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(store.lockNode(), nullptr) << "the child holds it";
    char go = 'g';
    ASSERT_EQ(::write(toChild[1], &go, 1), 1);
    int status = 0;
    // The wait must precede the last lockNode(), since the lock is sure to be free only once the
    // child has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(store.lockNode(), nullptr) << "the child's end released it";
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

}  // namespace
}  // namespace kavri
