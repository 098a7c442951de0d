#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "core/queue.hpp"

namespace kavri {

// An instance method as the object runtime describes it: the number of arguments (receiver and
// selector included), each argument's type code and the result's.
struct MethodSignature {
    unsigned arguments = 2;
    std::vector<std::string> argumentTypes{"@", ":"};
    std::string returnType = "v";
};

// A class of the object runtime, found by name.
class RuntimeClass {
public:
    virtual ~RuntimeClass() = default;
    // None when instances do not answer the selector.
    virtual std::optional<MethodSignature> instanceMethod(std::string_view selector) const = 0;
};

// Instances of the private virtual-display classes. Each call stands for one message with the
// selector named beside it; callers check the selector with the class first.
class VirtualDisplayDescriptor {
public:
    virtual ~VirtualDisplayDescriptor() = default;
    virtual void setName(std::string name) = 0;                // "setName:"
    virtual void setVendorID(std::uint32_t vendor) = 0;        // "setVendorID:"
    virtual void setProductID(std::uint32_t product) = 0;      // "setProductID:"
    virtual void setSerialNum(std::uint32_t serial) = 0;       // "setSerialNum:"
    virtual void setSerialNumber(std::uint32_t serial) = 0;    // "setSerialNumber:"
    virtual void setSizeInMillimeters(Size size) = 0;          // "setSizeInMillimeters:"
    virtual void setMaxPixelsWide(std::uint32_t pixels) = 0;   // "setMaxPixelsWide:"
    virtual void setMaxPixelsHigh(std::uint32_t pixels) = 0;   // "setMaxPixelsHigh:"
    virtual void setQueue(std::shared_ptr<Queue> queue) = 0;   // "setQueue:"
    virtual void setRedPrimary(Point chromaticity) = 0;        // "setRedPrimary:"
    virtual void setGreenPrimary(Point chromaticity) = 0;      // "setGreenPrimary:"
    virtual void setBluePrimary(Point chromaticity) = 0;       // "setBluePrimary:"
    virtual void setWhitePoint(Point chromaticity) = 0;        // "setWhitePoint:"
};

class VirtualDisplayModeObject {
public:
    virtual ~VirtualDisplayModeObject() = default;
};

class VirtualDisplaySettings {
public:
    virtual ~VirtualDisplaySettings() = default;
    virtual void setModes(std::vector<std::shared_ptr<VirtualDisplayModeObject>> modes) = 0;  // "setModes:"
    virtual void setHiDPI(std::uint32_t hiDPI) = 0;                                           // "setHiDPI:"
};

// The display itself: it exists while this object does.
class VirtualDisplayObject {
public:
    virtual ~VirtualDisplayObject() = default;
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;  // "applySettings:"
    virtual std::uint32_t displayID() const = 0;                             // "displayID"
};

// The four private classes by name ("CGVirtualDisplayDescriptor", "CGVirtualDisplay",
// "CGVirtualDisplayMode", "CGVirtualDisplaySettings") and their initialisers. A missing class
// looks up as null; an initialiser that gives nothing answers null.
class VirtualDisplayClasses {
public:
    virtual ~VirtualDisplayClasses() = default;
    virtual std::shared_ptr<const RuntimeClass> classNamed(std::string_view name) const = 0;
    virtual std::shared_ptr<VirtualDisplayDescriptor> makeDescriptor() = 0;
    // "initWithDescriptor:"
    virtual std::shared_ptr<VirtualDisplayObject> makeDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
    // "initWithWidth:height:refreshRate:", in points.
    virtual std::shared_ptr<VirtualDisplayModeObject> makeMode(std::uint32_t width, std::uint32_t height,
                                                               double refreshRate) = 0;
    virtual std::shared_ptr<VirtualDisplaySettings> makeSettings() = 0;
};

}  // namespace kavri
