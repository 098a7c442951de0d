#include "platform/audio/process_launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/audio/simulated_audio_hardware.hpp"
#include "platform/audioserverplugin/system_paths.hpp"

// posix_spawn takes the environment as an argument; the shell gets this process's own.
extern char** environ;

namespace kavri {
namespace {

// The exit status wherever there is no status from the script itself: a cancelled prompt, a
// statement not understood, a failed setup or a shell ended by a signal.
constexpr int failure = 1;

// What osascript runs: the string of `do shell script "..." with administrator privileges`.
std::optional<std::string> shellCommand(std::string_view source) {
    constexpr std::string_view head = "do shell script \"";
    constexpr std::string_view tail = "\" with administrator privileges";
    // The size test matters because head ends and tail begins with a quote: a text in which both
    // share one quote passes the first two tests, and the length computed below would wrap around.
    if (!source.starts_with(head) || !source.ends_with(tail) || source.size() < head.size() + tail.size()) {
        return std::nullopt;
    }
    const std::string_view body = source.substr(head.size(), source.size() - head.size() - tail.size());
    std::string command;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"') return std::nullopt;  // an unescaped quote ends the string early
        if (body[i] != '\\') {
            command += body[i];
            continue;
        }
        // A backslash may only precede another backslash or a quote, and may not end the body. The
        // body a\"b gives a"b, while a\n is refused.
        if (++i == body.size() || (body[i] != '\\' && body[i] != '"')) return std::nullopt;
        command += body[i];
    }
    return command;
}

// The script path of "/bin/sh '<path>'", with the shell's '\'' for a quote inside.
std::optional<std::string> scriptPath(std::string_view command) {
    constexpr std::string_view shell = "/bin/sh ";
    if (!command.starts_with(shell)) return std::nullopt;
    std::string path;
    std::size_t i = shell.size();
    if (i == command.size()) return std::nullopt;
    // Joins quoted pieces and escaped quotes into one word. '/tmp/it'\''s' gives /tmp/it, then a
    // quote, then s: /tmp/it's. Anything else outside quotes, even a space, refuses the command,
    // so a second argument cannot slip through.
    while (i < command.size()) {
        if (command[i] == '\'') {
            const auto end = command.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            path.append(command.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '\'') {
            path += '\'';
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return path;
}

// Paths of the Mac that the simulation puts under the root: its folders and its commands.
constexpr std::array<std::string_view, 6> translatedPrefixes = {
    "/Library/", "/usr/bin/ditto", "/usr/sbin/chown", "/usr/bin/chgrp", "/bin/launchctl", "/usr/bin/killall"};

// Keeps a prefix from matching in the middle of a longer path: in /System/Library/ the character
// before /Library/ is an m, so that path stays as it is.
bool startsWord(const std::string& text, std::size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    return before == '\n' || before == ' ' || before == '\t' || before == '"' || before == '\'' || before == '=' ||
           before == ';' || before == '|' || before == '&' || before == '(';
}

std::string translate(const std::string& script, const std::string& root) {
    std::string out;
    // Scans the input and never the output, so a root just inserted is not translated again. With
    // root /r, the text "/Library/x" becomes "/r/Library/x", quotes included.
    for (std::size_t i = 0; i < script.size();) {
        bool matched = false;
        if (startsWord(script, i)) {
            for (const std::string_view prefix : translatedPrefixes) {
                if (std::string_view(script).substr(i).starts_with(prefix)) {
                    out += root;
                    out += prefix;
                    i += prefix.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out += script[i++];
    }
    return out;
}

bool writeTool(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::trunc);
    file << text;
    // Closing first flushes the text, so that the test of the stream below also covers a failed
    // write.
    file.close();
    return file && ::chmod(path.c_str(), 0755) == 0;
}

// The Mac commands the install script uses, as small shell stand-ins under the root. Each
// writes what it was asked into the root's command log.
bool installTools(const std::string& root, bool groupAvailable) {
    const std::string log = "'" + root + "/private/var/log/commands.log'";
    const std::string record = "printf '%s\\n' \"$0 $*\" >> " + log + "\n";
    const std::string shebang = "#!/bin/sh\n";
    // chown and chgrp take -R and -h ahead of their operands, collected in $flags.
    const std::string options = "flags=\nwhile [ \"$1\" = -R ] || [ \"$1\" = -h ]; do flags=\"$flags $1\"; shift; done\n";
    std::error_code error;
    std::filesystem::create_directories(root + "/private/var/log", error);
    // The tools are written anew on each run, which lets a changed groupAvailable take effect.
    // chown to root:wheel succeeds without changing anything; other owners go to the real chown.
    // chgrp changes nothing either: with the group available it only checks that the group is
    // _coreaudiod and the target is a regular file, not a symbolic link. launchctl and killall log
    // a restart whatever their arguments are.
    return writeTool(root + "/usr/bin/ditto", shebang + record + "exec /bin/cp -R -- \"$1\" \"$2\"\n") &&
           writeTool(root + "/usr/sbin/chown",
                     shebang + record + options +
                         "if [ \"$1\" = root:wheel ]; then exit 0; fi\n"
                         "exec /bin/chown $flags \"$@\"\n") &&
           writeTool(root + "/usr/bin/chgrp",
                     shebang + record + options +
                         (groupAvailable ? std::string("[ \"$1\" = _coreaudiod ] && [ -f \"$2\" ] && [ ! -L \"$2\" ]\n")
                                         : std::string("echo \"chgrp: $1: illegal group name\" >&2\nexit 1\n"))) &&
           writeTool(root + "/bin/launchctl",
                     shebang + record + "echo restart >> '" + root + "/private/var/log/audio-server-restarts'\n") &&
           writeTool(root + "/usr/bin/killall",
                     shebang + record + "echo restart >> '" + root + "/private/var/log/audio-server-restarts'\n");
}

// One line stands for one restart; a log that does not exist yet counts as zero.
std::size_t countRestarts(const std::string& root) {
    std::ifstream file(root + "/private/var/log/audio-server-restarts");
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
}

int spawnShell(const std::string& script) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable character pointers, so the words live in local strings that last until
    // the spawn returns.
    std::string shell = "/bin/sh";
    std::string argument = script;
    char* argv[] = {shell.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return failure;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // A wait interrupted by a signal is tried again; giving up would leave the child unreaped.
        if (errno != EINTR) return failure;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : failure;
}

class SimulatedOsascript final : public LaunchedProcess {
public:
    SimulatedOsascript(SimulatedAdministratorScripts& owner, std::optional<std::string> statement)
        : owner_(owner), statement_(std::move(statement)) {}

    int waitUntilExit() override {
        // The first wait runs the statement and keeps its status; later waits return that status
        // without running the script again.
        if (!exitStatus_) exitStatus_ = statement_ ? owner_.run(*statement_) : failure;
        return *exitStatus_;
    }

private:
    SimulatedAdministratorScripts& owner_;
    std::optional<std::string> statement_;  // none: cancelled or not understood
    std::optional<int> exitStatus_;
};

}  // namespace

ProcessLauncher& ProcessLauncher::shared() { return SimulatedAdministratorScripts::shared(); }

SimulatedAdministratorScripts& SimulatedAdministratorScripts::shared() {
    static SimulatedAdministratorScripts scripts;
    return scripts;
}

void SimulatedAdministratorScripts::reset() {
    std::lock_guard lock(mutex_);
    prompt_ = Prompt::approve;
    groupAvailable_ = true;
    launches_.clear();
    scripts_.clear();
}

void SimulatedAdministratorScripts::setPrompt(Prompt prompt) {
    std::lock_guard lock(mutex_);
    prompt_ = prompt;
}

void SimulatedAdministratorScripts::setAudioServerGroupAvailable(bool available) {
    std::lock_guard lock(mutex_);
    groupAvailable_ = available;
}

std::vector<SimulatedAdministratorScripts::Launch> SimulatedAdministratorScripts::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

std::vector<std::string> SimulatedAdministratorScripts::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::unique_ptr<LaunchedProcess> SimulatedAdministratorScripts::launch(const std::string& executable,
                                                                     const std::vector<std::string>& arguments) {
    Prompt prompt;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so launches that return null are listed too.
        launches_.push_back({executable, arguments});
        prompt = prompt_;
    }
    if (prompt == Prompt::unlaunchable || executable != "/usr/bin/osascript") return nullptr;
    std::optional<std::string> statement;
    // A cancelled prompt or other arguments still give a process, but one without a statement,
    // whose wait reports failure.
    if (prompt == Prompt::approve && arguments.size() == 2 && arguments[0] == "-e") statement = arguments[1];
    return std::make_unique<SimulatedOsascript>(*this, std::move(statement));
}

int SimulatedAdministratorScripts::run(const std::string& statement) {
    const auto command = shellCommand(statement);
    // The two layers come off from the outside in: first the AppleScript string, then the shell
    // quoting.
    const auto path = command ? scriptPath(*command) : std::nullopt;
    if (!path) return failure;
    std::ifstream file(*path, std::ios::binary);
    if (!file) return failure;
    const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bool groupAvailable;
    {
        // The lock covers only the bookkeeping and is released before the script runs, so other
        // threads can use this object meanwhile.
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
        groupAvailable = groupAvailable_;
    }

    const std::string root = SystemPaths::root();
    // The root is spliced into the stand-ins and the translated script, so it must be plain.
    if (root.empty() || root.find_first_of("'\"\\$`\n") != std::string::npos) return failure;
    if (!installTools(root, groupAvailable)) return failure;
    // The restart log is kept from run to run, so only lines added after this count belong to this
    // script.
    const std::size_t restartsBefore = countRestarts(root);

    // Only the file name is kept, and the translated copy goes under the root, leaving the script
    // at its own path unchanged.
    const std::string translated = root + "/private/tmp/" + std::filesystem::path(*path).filename().string();
    std::error_code error;
    std::filesystem::create_directories(root + "/private/tmp", error);
    if (!writeTool(translated, translate(script, root))) return failure;
    const int status = spawnShell(translated);
    std::filesystem::remove(translated, error);

    // Runs whatever the status, since a script may fail after its restart. With 2 lines before and
    // 3 after, the server restarts once, and it has done so before the waiting caller gets the
    // status.
    for (std::size_t restart = restartsBefore; restart < countRestarts(root); ++restart) {
        SimulatedAudioHardware::shared().restart();
    }
    return status;
}

}  // namespace kavri
