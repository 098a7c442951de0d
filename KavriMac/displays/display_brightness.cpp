/*
 * Probes for a way to change the display's brightness once, in the constructor, and sends later
 * changes down the route it found. The display services library is tried first, then DDC over I2C,
 * and scaling the transfer curve is the fallback that needs no probe. A successful probe leaves
 * behind the functions, the method and the starting level that set works from. Levels are
 * fractions from 0 to 1 and become device units just before a write.
 */
#include "KavriMac/displays/display_brightness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace kavri {
namespace {

constexpr const char* displayServicesPath = "/System/Library/PrivateFrameworks/DisplayServices.framework/DisplayServices";
constexpr const char* ioKitPath = "/System/Library/Frameworks/IOKit.framework/IOKit";
constexpr std::uint32_t ddcChipAddress = 0x37;
constexpr std::uint32_t ddcOffset = 0x51;
constexpr int ddcAttempts = 3;
constexpr std::chrono::milliseconds ddcReplyDelay{40};

// Levels from the platform or the device may be out of range or not a number.
double clampLevel(double level) {
    // std::clamp hands a NaN back, because both its comparisons are false, and lround has no
    // defined result for one.
    if (std::isnan(level)) return 0;
    return std::clamp(level, 0.0, 1.0);
}

}  // namespace

std::optional<DisplayBrightness::Method> DisplayBrightness::methodFromRawValue(std::uint16_t rawValue) {
    // The enumerators run from 0 to 3 without gaps, so one bound is enough; a new method must
    // raise it.
    if (rawValue > 3) return std::nullopt;
    return static_cast<Method>(rawValue);
}

DisplayBrightness::DisplayBrightness() : DisplayBrightness(DisplaySystem::current()) {}

DisplayBrightness::DisplayBrightness(DisplaySystem& system) : system_(system), display_(system.mainDisplayID()) {
    // The I2C probe, which sleeps between write and read, runs only when display services refuse.
    // The fallback leaves the level at its initial 1.0 and does not touch the curve until the
    // first set.
    if (chooseDisplayServices() || chooseDDC()) return;
    method = Method::dimmer;
}

bool DisplayBrightness::chooseDisplayServices() {
    const auto library = system_.openLibrary(displayServicesPath);
    if (!library) return false;
    canChange_ = library->find<CanChangeBrightnessFunction>("DisplayServicesCanChangeBrightness");
    getLevel_ = library->find<GetBrightnessFunction>("DisplayServicesGetBrightness");
    setLevel_ = library->find<SetBrightnessFunction>("DisplayServicesSetBrightness");
    // The getter is not required: without it, or when it reports an error, the method is still
    // chosen and the level stays at 1.0.
    if (!canChange_ || !setLevel_ || !canChange_(display_)) return false;
    method = Method::apple;
    float current = 0;
    if (getLevel_ && getLevel_(display_, &current) == 0) level = clampLevel(current);
    return true;
}

bool DisplayBrightness::chooseDDC() {
    const auto library = system_.openLibrary(ioKitPath);
    if (!library) return false;
    const auto create = library->find<AVServiceCreateFunction>("IOAVServiceCreateWithService");
    if (!create) return false;
    writeI2C_ = library->find<AVServiceI2CFunction>("IOAVServiceWriteI2C");
    readI2C_ = library->find<AVServiceI2CFunction>("IOAVServiceReadI2C");
    const auto services = system_.matchingServices("DCPAVServiceProxy");
    if (!services) return false;
    for (const auto& service : *services) {
        if (service->textProperty("Location") != "External") continue;
        av_ = create(*service);
        if (!av_) continue;
        if (writeI2C_ && readI2C_ && readDDC(*av_)) return true;
        // Dropping a service that did not answer keeps av_ empty unless the probe succeeded.
        av_.reset();
    }
    return false;
}

bool DisplayBrightness::readDDC(AVService& service) {
    // Each attempt repeats the whole exchange, because a failed transfer or a malformed reply
    // leaves nothing to resume from.
    for (int attempt = 0; attempt < ddcAttempts; ++attempt) {
        std::array<std::uint8_t, 4> request{0x82, 0x01, 0x10, 0xAC};  // get VCP 0x10, luminance
        if (writeI2C_(service, ddcChipAddress, ddcOffset, request.data(), request.size()) != 0) continue;
        system_.pause(ddcReplyDelay);
        std::array<std::uint8_t, 11> reply{};
        if (readI2C_(service, ddcChipAddress, ddcOffset, reply.data(), reply.size()) != 0) continue;
        // A usable reply carries the feature-reply opcode 0x02, result code 0 for no error, and
        // the requested feature 0x10 echoed back.
        if (reply[2] != 0x02 || reply[3] != 0x00 || reply[4] != 0x10) continue;
        // Both values are 16 bits with the high byte first: bytes 0x00 0x64 give a maximum of 100,
        // and 0x00 0x32 a current value of 50, hence level 0.5.
        const int maximum = reply[6] * 256 + reply[7];
        const int current = reply[8] * 256 + reply[9];
        // A zero maximum would be the divisor below, and it ends the probe without another
        // attempt.
        if (maximum == 0) return false;
        ddcMaximum_ = maximum;
        method = Method::ddc;
        level = clampLevel(static_cast<double>(current) / maximum);
        return true;
    }
    return false;
}

void DisplayBrightness::set(double requested) {
    const double x = clampLevel(requested);
    switch (method) {
    case Method::unsupported:
        return;
    case Method::apple:
        if (setLevel_) setLevel_(display_, static_cast<float>(x));
        level = x;
        return;
    case Method::ddc: {
        if (!av_ || !writeI2C_) return;
        // The fraction is scaled to the device's own range: 0.5 of a maximum of 1000 is 500, sent
        // as hi 1 and lo 244.
        const long value = std::lround(x * ddcMaximum_);
        const auto hi = static_cast<std::uint8_t>((value / 256) & 0xFF);
        const auto lo = static_cast<std::uint8_t>(value % 256);
        // The last byte is the DDC/CI checksum, the XOR of all bytes on the bus. 0xA8 already
        // combines the fixed ones: 0x6E (the chip address shifted left by one), 0x51, 0x84, 0x03
        // and 0x10.
        std::array<std::uint8_t, 6> command{0x84, 0x03, 0x10, hi, lo, static_cast<std::uint8_t>(0xA8 ^ hi ^ lo)};
        if (writeI2C_(*av_, ddcChipAddress, ddcOffset, command.data(), command.size()) == 0) level = x;
        return;
    }
    case Method::dimmer: {
        // The factor never drops below 0.15, so level 0 still shows a picture: 0 gives 0.15, 0.5
        // gives 0.575 and 1 gives the full range.
        const auto m = static_cast<float>(x * 0.85 + 0.15);
        system_.setDisplayTransferByFormula(display_, 0, m, 1, 0, m, 1, 0, m, 1);
        level = x;
        return;
    }
    }
}

}  // namespace kavri
