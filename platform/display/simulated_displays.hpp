#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/display_system.hpp"
#include "platform/display/virtual_display_classes.hpp"

namespace kavri {

// A deterministic stand-in for the Mac's displays that tests set up and inspect: the display
// list with sleep, activity and mirroring, arrangement transactions, display modes, the private
// virtual-display classes (a created display joins the list, destroying it removes it), the
// brightness services of the built-in display, external displays that answer DDC/CI over I2C,
// and the colour transfer formula of each display.
class SimulatedDisplays final : public DisplaySystem {
public:
    static constexpr const char* displayServicesPath =
        "/System/Library/PrivateFrameworks/DisplayServices.framework/DisplayServices";
    static constexpr const char* ioKitPath = "/System/Library/Frameworks/IOKit.framework/IOKit";
    static constexpr const char* avServiceClass = "DCPAVServiceProxy";

    struct Display {
        DisplayID id = 0;
        Rect bounds;
        bool active = true;
        bool asleep = false;
        bool mirrored = false;  // in a mirror set
        bool online = true;
    };

    // How the private virtual-display classes answer; the default is a Mac that has them all.
    struct VirtualDisplayBehaviour {
        std::set<std::string> missingClasses;
        std::set<std::string> missingSelectors;  // "CGVirtualDisplay.applySettings:"
        // The descriptor's "setSerialNumber:" method, when it has one.
        std::optional<MethodSignature> serialNumberMethod;
        bool displayRefused = false;  // "initWithDescriptor:" gives nothing
        bool modeRefused = false;     // "initWithWidth:height:refreshRate:" gives nothing
        bool applyRefused = false;
        bool zeroDisplayID = false;
        int listingsBeforeModes = 0;  // mode listings of a new display before its modes show
        bool modesNeverAppear = false;
        bool setModeFails = false;
        bool boundsNarrower = false;  // the display's bounds come out one point narrower than its mode
    };

    // What one virtual display was told, in order.
    struct VirtualDisplayRecord {
        DisplayID id = 0;
        std::vector<std::string> descriptorCalls;  // selectors in the order sent
        std::string name;
        std::uint32_t vendorID = 0, productID = 0, serialNum = 0;
        std::optional<std::uint32_t> serialNumber;
        Size millimeters;
        std::uint32_t maxPixelsWide = 0, maxPixelsHigh = 0;
        Point red, green, blue, white;
        bool hasQueue = false;
        // (width, height, refresh rate) of each applied settings' modes, in points.
        std::vector<std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>> appliedModes;
        std::uint32_t hiDPI = 0;
        bool live = true;
        bool releasedOnItsQueue = false;
    };

    // The private brightness functions of the built-in display.
    struct DisplayServices {
        bool present = true;  // the library opens
        bool hasCanChange = true;
        bool hasGet = true;
        bool hasSet = true;
        DisplayID builtInDisplay = 1;  // the one display whose brightness can change
        std::int32_t getStatus = 0;
        float level = 0.75f;
        std::vector<float> setCalls;
    };

    // One registry service of the display service class, usually an external display.
    struct ExternalDisplay {
        std::optional<std::string> location = "External";
        bool creatable = true;   // the service object can be made
        std::uint16_t maximum = 100;
        std::uint16_t current = 50;
        int failingWrites = 0;  // the next writes that fail
        int failingReads = 0;   // the next reads that fail
        std::optional<std::vector<std::uint8_t>> reply;  // answered in place of the real reply
    };

    struct I2CTransfer {
        std::size_t service = 0;  // index in the external display list
        bool write = false;
        std::uint32_t chipAddress = 0;
        std::uint32_t offset = 0;
        std::vector<std::uint8_t> bytes;  // written, or returned by a read
    };

    struct TransferFormula {
        float redMin, redMax, redGamma, greenMin, greenMax, greenGamma, blueMin, blueMax, blueGamma;
    };

    // The one simulated Mac of the process.
    static SimulatedDisplays& shared();
    ~SimulatedDisplays() override;

    // Back to the default Mac: one built-in 1920 x 1080 display (id 1) with brightness
    // services, no external display, every virtual-display class present.
    void reset();

    // Each display gets one mode of its bounds at 60 Hz.
    void setDisplays(std::vector<Display> displays, DisplayID mainDisplay);
    std::vector<Display> displays() const;
    void setMainDisplay(DisplayID display);
    void moveDisplay(DisplayID display, Point origin);
    void setAsleep(DisplayID display, bool asleep);
    void setActive(DisplayID display, bool active);
    void setOnlineListFails(bool fails);
    void setConfigurationFails(bool begin, bool complete);
    int completedConfigurations() const;
    // Display modes set since the last reset.
    int modeSwitches() const;
    // Replaces a display's modes; `current` indexes them.
    void setModes(DisplayID display, std::vector<DisplayMode> modes, std::size_t current);
    void setVirtualDisplayBehaviour(VirtualDisplayBehaviour behaviour);
    std::vector<VirtualDisplayRecord> virtualDisplays() const;
    int liveVirtualDisplays() const;
    // Lookups of the private classes by name.
    int classLookups() const;
    // Makes the serial queues handed out; by default strands on the process's pool.
    void setQueueFactory(std::function<std::shared_ptr<Queue>(std::string label)> factory);
    std::vector<std::string> queueLabels() const;
    void setDisplayServices(DisplayServices services);
    // I/O Kit with its service functions; `writeI2C`/`readI2C` may be left out.
    void setIOKit(bool present, bool hasCreate = true, bool hasWriteI2C = true, bool hasReadI2C = true);
    void setRegistryLookupFails(bool fails);
    void setExternalDisplays(std::vector<ExternalDisplay> displays);

    DisplayServices displayServices() const;
    std::vector<ExternalDisplay> externalDisplays() const;
    std::vector<I2CTransfer> i2cTransfers() const;
    std::optional<TransferFormula> transferFormula(DisplayID display) const;
    std::chrono::milliseconds pausedFor() const;
    // Service objects made and not yet released.
    int liveAVServices() const;

    std::vector<DisplayID> activeDisplayList() const override;
    std::optional<std::vector<DisplayID>> onlineDisplayList() const override;
    DisplayID mainDisplayID() const override;
    Rect displayBounds(DisplayID display) const override;
    bool isActive(DisplayID display) const override;
    bool isAsleep(DisplayID display) const override;
    bool isInMirrorSet(DisplayID display) const override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    std::vector<DisplayModeRef> copyAllDisplayModes(DisplayID display, bool duplicateLowResolution) const override;
    DisplayModeRef copyDisplayMode(DisplayID display) const override;
    std::int32_t setDisplayMode(DisplayID display, const DisplayModeRef& mode) override;
    VirtualDisplayClasses& virtualDisplayClasses() override;
    std::shared_ptr<Queue> makeSerialQueue(std::string label) override;
    double uptime() const override;
    std::int32_t setDisplayTransferByFormula(DisplayID display, float redMin, float redMax, float redGamma,
                                             float greenMin, float greenMax, float greenGamma, float blueMin,
                                             float blueMax, float blueGamma) override;
    std::shared_ptr<LoadedLibrary> openLibrary(std::string_view path) override;
    std::optional<std::vector<std::shared_ptr<RegistryEntry>>> matchingServices(std::string_view className) override;
    void pause(std::chrono::milliseconds duration) override;

private:
    class Configuration;
    class Classes;
    class VirtualDisplay;
    struct Modes {
        std::vector<DisplayModeRef> list;
        DisplayModeRef current;
        int listingsBeforeShown = 0;
    };

    SimulatedDisplays();
    static std::shared_ptr<Classes> makeClasses(SimulatedDisplays& owner);
    bool isVirtual(DisplayID display) const;
    // Under the lock: one mode of its bounds for every display that has none.
    void giveDefaultModes();

    Display* find(DisplayID display);
    const Display* find(DisplayID display) const;
    void completeConfiguration(const std::vector<std::pair<DisplayID, Point>>& origins);
    // The virtual-display objects call these.
    DisplayID addVirtualDisplay(VirtualDisplayRecord record);
    bool applyVirtualSettings(DisplayID display, const std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>& modes,
                              std::uint32_t hiDPI);
    void removeVirtualDisplay(DisplayID display, bool onItsQueue);

    bool canChange(DisplayID display) const;
    std::int32_t getBrightness(DisplayID display, float* level) const;
    std::int32_t setBrightness(DisplayID display, float level);
    std::shared_ptr<AVService> createAVService(const RegistryEntry& entry);
    std::int32_t writeI2C(AVService& service, std::uint32_t chipAddress, std::uint32_t offset, const std::uint8_t* buffer,
                          std::uint32_t length);
    std::int32_t readI2C(AVService& service, std::uint32_t chipAddress, std::uint32_t offset, std::uint8_t* buffer,
                         std::uint32_t length);

    mutable std::mutex mutex_;
    std::vector<Display> displays_;
    DisplayID mainDisplay_ = 0;
    DisplayServices services_;
    bool ioKit_ = true;
    bool hasCreate_ = true;
    bool hasWriteI2C_ = true;
    bool hasReadI2C_ = true;
    bool registryFails_ = false;
    std::vector<ExternalDisplay> external_;
    std::vector<bool> replyPending_;
    std::vector<I2CTransfer> transfers_;
    std::map<DisplayID, TransferFormula> formulas_;
    std::chrono::milliseconds paused_{0};
    double uptime_ = 1000;
    bool onlineFails_ = false;
    bool beginFails_ = false;
    bool completeFails_ = false;
    int completed_ = 0;
    int modeSwitches_ = 0;
    std::map<DisplayID, Modes> modes_;
    VirtualDisplayBehaviour virtualBehaviour_;
    std::vector<VirtualDisplayRecord> virtualRecords_;
    mutable int classLookups_ = 0;
    DisplayID nextVirtualID_ = 100;
    std::function<std::shared_ptr<Queue>(std::string)> queueFactory_;
    std::vector<std::string> queueLabels_;
    std::shared_ptr<Classes> classes_;
};

}  // namespace kavri
