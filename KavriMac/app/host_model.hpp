#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KavriMac/media/host_display_selection.hpp"
#include "KavriMac/wire/pairing.hpp"
#include "core/queue.hpp"

namespace kavri {

class AutoLaunchController;
class HostSession;
class VideoDiagnosticTraceCapture;
class Keychain;
class TailnetService;
class UserDefaults;
class VirtualMicrophone;
struct SessionStatistics;
struct TailnetStatus;

// The application's one coordinator: creates and wires the host session, the virtual
// microphone, the mesh service and the login-item controller, loads or creates the host's
// pairing record, starts the mesh node and starts hosting once the node is signed in, screen
// recording is allowed and a record exists. Service reports become the published properties
// below, which the window and the menu-bar extra show; their buttons call the actions.
//
// Main queue only: construction, every getter, setter and action, and every change
// notification. Callbacks the model installs in its services hold it weakly.
class HostModel : public std::enable_shared_from_this<HostModel> {
public:
    // The published properties, in the order the views list them; `signedInForUI` is computed.
    enum class Property {
        status,
        networkState,
        authURL,
        running,
        frames,
        connected,
        devicesSummary,
        inputs,
        note,
        screenAllowed,
        inputAllowed,
        accountError,
        switchingAccount,
        loginRequestPending,
        useVirtualIPadDesktop,
        signedInForUI,
    };
    // Told on the main queue, after the model's state settled, once for every property whose
    // value changed. A handler may read the model and call its actions.
    using ChangeHandler = std::function<void(Property property)>;

    static constexpr const char* stateFolderName = "Trelmox";
    static constexpr const char* statusFileName = "host-status.json";
    static constexpr const char* pairingRole = "host";
    static constexpr const char* fallbackHostName = "My Mac";
    static constexpr const char* pairingHost = "127.0.0.1";
    static constexpr const char* preferenceKey = "useVirtualIPadDesktop";
    static constexpr const char* devicesPagePath = "/admin/machines";
    static constexpr const char* settingsPane = "x-apple.systempreferences:com.apple.preference.security?";
    static constexpr const char* accessibilityAnchor = "Privacy_Accessibility";
    static constexpr const char* screenCaptureAnchor = "Privacy_ScreenCapture";
    static constexpr double tickInterval = 2.0;
    static constexpr double signInTimeout = 10.0;
    static constexpr std::uint16_t directPort = 49523;

    // What the model is built from. `standard` gives the program's own; tests swap queues,
    // stores and folders for their own.
    struct Environment {
        std::shared_ptr<Queue> main;
        // A global queue of user-initiated priority: the plug-in installation, which may wait
        // for the administrator prompt.
        std::shared_ptr<Queue> install;
        // Made in this order during construction.
        std::function<std::shared_ptr<HostSession>()> makeHost;
        std::function<std::shared_ptr<VirtualMicrophone>()> makeMicrophone;
        std::function<std::shared_ptr<TailnetService>()> makeNetwork;
        std::function<std::unique_ptr<AutoLaunchController>()> makeAutoLaunch;
        // The plug-in installation; its answer is not used.
        std::function<bool()> installMicrophone;
        // What every session asks for the display to capture.
        std::function<HostDisplaySelection(const HostDisplayRequest&)> displaySelection;
        // The user's Application Support folder; the state folder is made inside it.
        std::filesystem::path applicationSupport;
        Keychain* keychain = nullptr;       // must outlive the model
        UserDefaults* defaults = nullptr;   // the standard defaults; must outlive the model
        // Whether the direct route is switched on; read at each start of hosting.
        std::function<bool()> directEnabled;
        // The host of the mesh service's login server: sign-in addresses must name it.
        std::string loginHost;
        // Asks the application to terminate; Quit calls it after stopping.
        std::function<void()> terminate;
        // This launch's frame-trace capture, made after the host session: none unless the launch
        // options turn diagnostics and tracing on, which the program's own never do.
        std::function<std::shared_ptr<VideoDiagnosticTraceCapture>()> makeDiagnosticTraceCapture;

        static Environment standard(std::shared_ptr<Queue> main);
    };

    // Runs the whole construction; hosting starts later, at the first mesh status, timer tick
    // or retry that finds everything ready.
    static std::shared_ptr<HostModel> make(Environment environment);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // Published properties.
    const std::string& status() const { return status_; }
    const std::string& networkState() const { return networkState_; }
    const std::optional<std::string>& authURL() const { return authURL_; }
    bool running() const { return running_; }
    std::int64_t frames() const { return frames_; }
    bool connected() const { return connected_; }
    const std::optional<std::string>& devicesSummary() const { return devicesSummary_; }
    std::int64_t inputs() const { return inputs_; }
    const std::string& note() const { return note_; }
    bool screenAllowed() const { return screenAllowed_; }
    bool inputAllowed() const { return inputAllowed_; }
    const std::optional<std::string>& accountError() const { return accountError_; }
    bool switchingAccount() const { return switchingAccount_; }
    bool loginRequestPending() const { return loginRequestPending_; }
    bool useVirtualIPadDesktop() const { return useVirtualIPadDesktop_; }
    // The node is signed in and no account switch is under way.
    bool signedInForUI() const;
    // The login-item options the window shows; lives as long as the model.
    AutoLaunchController& autoLaunch() { return *autoLaunch_; }
    // The state folder: host-status.json is written there.
    const std::filesystem::path& support() const { return support_; }
    // The frame-trace capture of this launch, if any; its recorder traces the host session.
    const std::shared_ptr<VideoDiagnosticTraceCapture>& diagnosticTraceCapture() const { return diagnosticTraceCapture_; }

    // Stores the choice and writes it to the user defaults; the next display selection reads it.
    void setUseVirtualIPadDesktop(bool on);
    // The window dismissed the sign-out failure.
    void clearAccountError();

    // Returns an id for stopObserving.
    std::uint64_t observe(ChangeHandler handler);
    void stopObserving(std::uint64_t id);

    // Actions; each returns at once and reports only through the published properties.
    // Opens the device page or the sign-in address, repeats a failed sign-out, or asks the
    // node for a sign-in address.
    void signIn();
    // Signs the node out so that another account can sign in; hosting stays off meanwhile.
    void logoutFromTailnet();
    // Asks for Accessibility (true) or screen recording (false) and opens its settings pane.
    void permission(bool accessibility);
    // Stops hosting and starts it again when everything is ready.
    void retry();
    // Stops hosting and the mesh service.
    void stop();
    // Reads both permissions again.
    void refreshPermissions();
    // stop(), then asks the application to terminate without waiting for either stop.
    void quit();

private:
    struct Token {};

public:
    HostModel(Token, Environment environment);

private:
    void construct();
    void configureVirtualMicrophone();
    bool preparePairing(const std::string& hostName);
    void tick();
    void startWhenReady();
    void startHostingWithDirect(const Pairing& pairing);
    void sessionStatus(const SessionStatistics& statistics);
    void updateTraceContext(const SessionStatistics& statistics);
    void meshStatus(const TailnetStatus& status);
    std::optional<std::string> acceptedSignInAddress(const std::optional<std::string>& text) const;
    void signInCompleted(bool failed, std::uint64_t generation, std::uint64_t attempt);
    void signInTimedOut(std::uint64_t generation, std::uint64_t attempt);
    void signOutCompleted(bool failed);
    void readPermissions();
    void open(const std::string& url);
    bool nodeSignedIn() const;

    // Records a change for the next flush.
    template <typename T>
    void assign(T& field, T value, Property property);
    void changed(Property property);
    // Announces the recorded changes; every entry point ends with it.
    void flush();

    const Environment environment_;
    Queue& main_;

    // Published.
    std::string status_;
    std::string networkState_;
    std::optional<std::string> authURL_;
    bool running_ = false;
    std::int64_t frames_ = 0;
    bool connected_ = false;
    std::optional<std::string> devicesSummary_;
    std::int64_t inputs_ = 0;
    std::string note_;
    bool screenAllowed_ = false;
    bool inputAllowed_ = false;
    std::optional<std::string> accountError_;
    bool switchingAccount_ = false;
    bool loginRequestPending_ = false;
    bool useVirtualIPadDesktop_ = true;

    // Private.
    bool screenConnected_ = false;
    std::shared_ptr<HostSession> host_;
    std::shared_ptr<VirtualMicrophone> microphone_;
    std::shared_ptr<TailnetService> network_;
    std::shared_ptr<VideoDiagnosticTraceCapture> diagnosticTraceCapture_;
    std::optional<Pairing> pairing_;
    TimerHandle timer_;
    std::uint64_t accountGeneration_ = 0;
    std::uint64_t loginAttempt_ = 0;
    bool waitingForSignedOut_ = false;
    bool signedOutSeen_ = false;
    bool logoutSucceeded_ = false;
    // Set by stop(): nothing starts the mesh service again, so hosting stays off.
    bool stopped_ = false;
    std::unique_ptr<AutoLaunchController> autoLaunch_;
    std::filesystem::path support_;

    // Change notification.
    std::map<std::uint64_t, ChangeHandler> observers_;
    std::uint64_t nextObserver_ = 0;
    std::vector<Property> pending_;
    bool announcedSignedIn_ = false;
    bool flushing_ = false;
};

}  // namespace kavri
