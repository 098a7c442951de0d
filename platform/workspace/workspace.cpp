/*
 * Implements a scriptable workspace whose applications, screens and settings are plain values set
 * by its caller. Every public member that touches this state takes the one mutex, and getters hand
 * out copies, so a result stays valid after later changes. Requests to open something pass through
 * one private method, which records them and then launches, fails or holds according to the chosen
 * answer. Completions run on the calling thread after the mutex is released, so they may call back
 * into the workspace.
 */
#include "platform/workspace/workspace.hpp"

#include <utility>

namespace kavri {

// Filters a copy obtained from the virtual overload, so moving entries out leaves the workspace's
// own list intact. Order is kept, and an application without a bundle identifier matches nothing,
// not even an empty text.
std::vector<RunningApplication> Workspace::runningApplications(std::string_view bundleIdentifier) const {
    std::vector<RunningApplication> matching;
    for (auto& application : runningApplications()) {
        if (application.bundleIdentifier == bundleIdentifier) matching.push_back(std::move(application));
    }
    return matching;
}

Workspace& Workspace::shared() { return SimulatedWorkspace::shared(); }

SimulatedWorkspace& SimulatedWorkspace::shared() {
    static SimulatedWorkspace workspace;
    return workspace;
}

SimulatedWorkspace::SimulatedWorkspace() = default;

// Puts back the starting values but leaves the process counter running, so identifiers handed out
// before a reset are not handed out again. Held completions are discarded without being called.
void SimulatedWorkspace::reset() {
    // Declared outside the locked block so the discarded completions are destroyed after
    // unlocking. What they captured may call the workspace on destruction, and the mutex is not
    // recursive.
    std::vector<OpenCompletion> dropped;
    {
        std::lock_guard lock(mutex_);
        applications_.clear();
        screens_.clear();
        frontmost_.reset();
        applicationURLs_.clear();
        osMajorVersion_ = 15;
        reduceMotion_ = false;
        answer_ = Answer::launch;
        requests_.clear();
        openedURLs_.clear();
        dropped.swap(held_);
    }
}

void SimulatedWorkspace::setApplications(std::vector<RunningApplication> applications) {
    std::lock_guard lock(mutex_);
    applications_ = std::move(applications);
}

void SimulatedWorkspace::setFrontmost(std::optional<std::int32_t> processIdentifier) {
    std::lock_guard lock(mutex_);
    frontmost_ = processIdentifier;
}

// An existing identifier keeps its place in the list when its URL changes. Place matters when two
// identifiers share a URL, since a launch takes the last match.
void SimulatedWorkspace::setApplicationURL(std::string bundleIdentifier, std::string url) {
    std::lock_guard lock(mutex_);
    for (auto& entry : applicationURLs_) {
        if (entry.first == bundleIdentifier) {
            entry.second = std::move(url);
            return;
        }
    }
    applicationURLs_.emplace_back(std::move(bundleIdentifier), std::move(url));
}

void SimulatedWorkspace::setOperatingSystemMajorVersion(int version) {
    std::lock_guard lock(mutex_);
    osMajorVersion_ = version;
}

void SimulatedWorkspace::setReduceMotion(bool reduce) {
    std::lock_guard lock(mutex_);
    reduceMotion_ = reduce;
}

bool SimulatedWorkspace::accessibilityDisplayShouldReduceMotion() const {
    std::lock_guard lock(mutex_);
    return reduceMotion_;
}

// Applies to later requests; those already held stay held until answered or reset.
void SimulatedWorkspace::setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::vector<SimulatedWorkspace::OpenRequest> SimulatedWorkspace::openRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimulatedWorkspace::heldAnswers() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// Takes completions in the order they were held; with none held it does nothing. An empty
// completion still counts as held and uses up one call.
void SimulatedWorkspace::answerHeld(std::optional<RunningApplication> application, std::optional<std::string> error) {
    OpenCompletion completion;
    {
        std::lock_guard lock(mutex_);
        if (held_.empty()) return;
        completion = std::move(held_.front());
        held_.erase(held_.begin());
    }
    if (completion) completion(std::move(application), std::move(error));
}

// The stored identifier is looked up on each call, so replacing the application list can leave
// nothing frontmost until a matching process is present again.
std::optional<RunningApplication> SimulatedWorkspace::frontmostApplication() const {
    std::lock_guard lock(mutex_);
    if (!frontmost_) return std::nullopt;
    for (const auto& application : applications_) {
        if (application.processIdentifier == *frontmost_) return application;
    }
    return std::nullopt;
}

std::vector<RunningApplication> SimulatedWorkspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    return applications_;
}

void SimulatedWorkspace::setScreens(std::vector<ScreenDescription> screens) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

std::vector<ScreenDescription> SimulatedWorkspace::screens() const {
    std::lock_guard lock(mutex_);
    return screens_;
}

std::optional<std::string> SimulatedWorkspace::urlForApplication(std::string_view bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& [identifier, url] : applicationURLs_) {
        if (identifier == bundleIdentifier) return url;
    }
    return std::nullopt;
}

void SimulatedWorkspace::open(std::string url, std::string applicationURL, OpenConfiguration configuration,
                              OpenCompletion completion) {
    request({std::move(url), std::move(applicationURL), configuration}, std::move(completion));
}

void SimulatedWorkspace::openApplication(std::string applicationURL, OpenConfiguration configuration,
                                         OpenCompletion completion) {
    request({std::nullopt, std::move(applicationURL), configuration}, std::move(completion));
}

// Recorded apart from the open requests and unaffected by the chosen answer.
bool SimulatedWorkspace::openURL(std::string url) {
    std::lock_guard lock(mutex_);
    openedURLs_.push_back(std::move(url));
    return true;
}

std::vector<std::string> SimulatedWorkspace::openedURLs() const {
    std::lock_guard lock(mutex_);
    return openedURLs_;
}

void SimulatedWorkspace::request(OpenRequest request, OpenCompletion completion) {
    std::optional<RunningApplication> launched;
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved, because the launch case below still reads the application URL.
        requests_.push_back(request);
        switch (answer_) {
        case Answer::hold:
            held_.push_back(std::move(completion));
            return;
        case Answer::fail:
            error = "The application could not be opened.";
            break;
        case Answer::launch: {
            // The first launch gets process 5000, the next 5001. The new application goes to the
            // completion alone; it is not added to the running list or made frontmost.
            RunningApplication application{nextProcess_++, std::nullopt, RunningApplication::ActivationPolicy::regular};
            for (const auto& [identifier, url] : applicationURLs_) {
                if (url == request.applicationURL) application.bundleIdentifier = identifier;
            }
            launched = application;
            break;
        }
        }
    }
    if (completion) completion(std::move(launched), std::move(error));
}

int SimulatedWorkspace::operatingSystemMajorVersion() const {
    std::lock_guard lock(mutex_);
    return osMajorVersion_;
}

}  // namespace kavri
