#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/display_system.hpp"

namespace kavri {

// A deterministic stand-in for the Mac's displays that tests set up and inspect: the display
// list, the brightness services of the built-in display, external displays that answer DDC/CI
// over I2C, and the colour transfer formula of each display.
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

    // Back to the default Mac: one built-in 1920 x 1080 display (id 1) with brightness
    // services, no external display.
    void reset();

    void setDisplays(std::vector<Display> displays, DisplayID mainDisplay);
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
    DisplayID mainDisplayID() const override;
    Rect displayBounds(DisplayID display) const override;
    std::int32_t setDisplayTransferByFormula(DisplayID display, float redMin, float redMax, float redGamma,
                                             float greenMin, float greenMax, float greenGamma, float blueMin,
                                             float blueMax, float blueGamma) override;
    std::shared_ptr<LoadedLibrary> openLibrary(std::string_view path) override;
    std::optional<std::vector<std::shared_ptr<RegistryEntry>>> matchingServices(std::string_view className) override;
    void pause(std::chrono::milliseconds duration) override;

private:
    SimulatedDisplays();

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
};

}  // namespace kavri
