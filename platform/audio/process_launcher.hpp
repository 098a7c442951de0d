#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavri {

// A launched process; waiting gives its exit status.
class LaunchedProcess {
public:
    virtual ~LaunchedProcess() = default;
    virtual int waitUntilExit() = 0;
};

// Launches system commands with their arguments as separate words (never through a shell),
// standard output and standard error to the null device.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Null when the program cannot be launched.
    virtual std::unique_ptr<LaunchedProcess> launch(const std::string& executable,
                                                    const std::vector<std::string>& arguments) = 0;

    // The process's launcher: on this machine, the simulated Mac's.
    static ProcessLauncher& shared();
};

// The commands of a simulated Mac that the system runs: /usr/bin/osascript with one
// "do shell script ... with administrator privileges" statement. The administrator prompt is
// a setting; an approved statement must run "/bin/sh" on one quoted script path, and the
// script then runs with /bin/sh against the simulated Mac's root folder (SystemPaths): its
// /Library paths lie under the root, and the Mac commands it uses (ditto, chown, chgrp,
// launchctl, killall) are stand-ins placed under the root. A restart of the audio server
// through launchctl or killall restarts the simulated audio server.
class SimulatedAdministratorScripts final : public ProcessLauncher {
public:
    enum class Prompt { approve, cancel, unlaunchable };

    struct Launch {
        std::string executable;
        std::vector<std::string> arguments;
    };

    static SimulatedAdministratorScripts& shared();

    // Prompts approved, the audio server's group present, nothing recorded.
    void reset();
    void setPrompt(Prompt prompt);
    // Without the group, chgrp to it fails as on a system that lacks it.
    void setAudioServerGroupAvailable(bool available);

    std::vector<Launch> launches() const;
    // The texts of the scripts that approved statements ran, before translation.
    std::vector<std::string> scripts() const;

    std::unique_ptr<LaunchedProcess> launch(const std::string& executable,
                                            const std::vector<std::string>& arguments) override;

    // The approved statement run to its end: its exit status. Public for the process object.
    int run(const std::string& statement);

private:
    SimulatedAdministratorScripts() = default;

    mutable std::mutex mutex_;
    Prompt prompt_ = Prompt::approve;
    bool groupAvailable_ = true;
    std::vector<Launch> launches_;
    std::vector<std::string> scripts_;
};

}  // namespace kavri
