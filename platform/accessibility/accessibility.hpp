#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/geometry.hpp"

namespace kavri {

// Status of an Accessibility call; 0 is success.
using AXError = std::int32_t;

struct AXErrorCode {
    static constexpr AXError success = 0;
    static constexpr AXError failure = -25200;
    static constexpr AXError illegalArgument = -25201;
    static constexpr AXError invalidUIElement = -25202;
    static constexpr AXError cannotComplete = -25204;
    static constexpr AXError attributeUnsupported = -25205;
    static constexpr AXError actionUnsupported = -25206;
    static constexpr AXError apiDisabled = -25211;
    static constexpr AXError noValue = -25212;
};

// A text range in UTF-16 units.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    bool operator==(const AXRange&) const = default;
};

// A reference to one user-interface element of some application. Copies share the reference
// and its messaging time-out; two references are equal when they name the same element.
class AXElement {
public:
    AXElement() = default;
    AXElement(std::shared_ptr<const void> identity, std::int32_t pid);

    explicit operator bool() const { return handle_ != nullptr; }
    std::int32_t pid() const;
    const std::shared_ptr<const void>& identity() const;
    // Seconds; 0 until set, meaning the system's default.
    float messagingTimeout() const;
    void setMessagingTimeout(float seconds) const;

    bool operator==(const AXElement& other) const;

private:
    struct Handle {
        std::shared_ptr<const void> identity;
        std::int32_t pid = 0;
        float timeout = 0;
    };
    std::shared_ptr<Handle> handle_;
};

using AXValue = std::variant<AXElement, std::vector<AXElement>, std::string, AXRange, Point, Size, bool, double>;

struct AXRead {
    AXError error = AXErrorCode::noValue;
    std::optional<AXValue> value;

    bool ok() const { return error == AXErrorCode::success && value.has_value(); }
    const AXElement* element() const;
    const std::vector<AXElement>* elements() const;
    const std::string* string() const;
    const AXRange* range() const;
};

struct AXSettable {
    AXError error = AXErrorCode::failure;
    bool settable = false;
};

struct AXActionNames {
    AXError error = AXErrorCode::failure;
    std::vector<std::string> names;
};

// Attributes of windows and applications that window recovery reads and writes.
struct AXAttribute {
    static constexpr const char* windows = "AXWindows";
    static constexpr const char* minimized = "AXMinimized";
    static constexpr const char* fullScreen = "AXFullScreen";
    static constexpr const char* position = "AXPosition";
    static constexpr const char* size = "AXSize";
};

// The Accessibility interface as the input and window code call it: application elements,
// messaging time-outs, attribute reads, settable tests, writes and actions. Every call answers
// within the element's messaging time-out. May be used from any thread.
class AccessibilitySystem {
public:
    // The process's Accessibility interface.
    static AccessibilitySystem& current();

    virtual ~AccessibilitySystem() = default;

    // Whether this process may use Accessibility.
    virtual bool processTrusted() const = 0;
    virtual AXElement createApplication(std::int32_t pid) = 0;
    virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;
    virtual AXRead copyAttributeValue(const AXElement& element, std::string_view attribute) = 0;
    virtual AXSettable isAttributeSettable(const AXElement& element, std::string_view attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) = 0;
    virtual AXActionNames copyActionNames(const AXElement& element) = 0;
    virtual AXError performAction(const AXElement& element, std::string_view action) = 0;
};

}  // namespace kavri
