#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility/accessibility.hpp"

namespace kavri {

// A deterministic element tree that tests build and script: applications by process
// identifier, elements with attributes, settable flags and actions, and applications that
// answer slower than a messaging time-out or refuse every call. Every call is recorded.
class SimulatedAccessibility final : public AccessibilitySystem {
public:
    // The time-out an element has until one is set.
    static constexpr float defaultMessagingTimeout = 6.0f;

    struct Request {
        enum class Kind { read, settable, write, actions, perform, timeout };
        Kind kind;
        AXElement element;
        std::string name;  // attribute or action
        float timeout = 0;  // the element's messaging time-out at the call
        std::optional<AXValue> value;  // what was written
        AXError result = AXErrorCode::success;
    };

    // The one simulated Accessibility interface of the process.
    static SimulatedAccessibility& shared();

    // No applications, nothing recorded, no hook, trusted.
    void reset();
    void setTrusted(bool trusted);

    // A window of the application with a settable frame, listed last in its "AXWindows".
    AXElement addWindow(std::int32_t pid, Rect frame, bool minimized = false, bool fullScreen = false);
    // The window's frame as its attributes hold it; none when either is missing.
    std::optional<Rect> windowFrame(const AXElement& window) const;

    // The application's element; replaces an earlier application of the same identifier.
    AXElement addApplication(std::int32_t pid);
    void removeApplication(std::int32_t pid);
    // A new element inside the application.
    AXElement addElement(std::int32_t pid);

    // Calls into the application take this long; past the element's time-out they fail with
    // cannot-complete.
    void setAnswerTime(std::int32_t pid, double seconds);
    // Every call into the application fails with `error` (none: answers again).
    void setRefusal(std::int32_t pid, std::optional<AXError> error);

    void setAttribute(const AXElement& element, const std::string& attribute, AXValue value, bool settable = false);
    void removeAttribute(const AXElement& element, const std::string& attribute);
    void setSettable(const AXElement& element, const std::string& attribute, bool settable);
    // Reads (or writes) of the attribute fail with `error`; success clears it.
    void failRead(const AXElement& element, const std::string& attribute, AXError error);
    void failWrite(const AXElement& element, const std::string& attribute, AXError error);
    void setActions(const AXElement& element, std::vector<std::string> names);
    void setActionResult(const AXElement& element, const std::string& action, AXError result);

    std::optional<AXValue> attribute(const AXElement& element, const std::string& attribute) const;
    std::vector<Request> requests() const;
    void clearRequests();
    // Called after every request, outside the lock: a test may change the tree from it.
    void setHook(std::function<void(const Request&)> hook);

    bool processTrusted() const override;
    AXElement createApplication(std::int32_t pid) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    AXRead copyAttributeValue(const AXElement& element, std::string_view attribute) override;
    AXSettable isAttributeSettable(const AXElement& element, std::string_view attribute) override;
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXActionNames copyActionNames(const AXElement& element) override;
    AXError performAction(const AXElement& element, std::string_view action) override;

private:
    struct Node {
        std::int32_t pid = 0;
        std::map<std::string, AXValue, std::less<>> attributes;
        std::map<std::string, bool, std::less<>> settable;
        std::map<std::string, AXError, std::less<>> readErrors;
        std::map<std::string, AXError, std::less<>> writeErrors;
        std::vector<std::string> actions;
        std::map<std::string, AXError, std::less<>> actionResults;
    };
    struct Application {
        std::shared_ptr<Node> root;
        double answerSeconds = 0;
        std::optional<AXError> refusal;
    };

    SimulatedAccessibility() = default;

    Node* node(const AXElement& element) const;
    Node& existing(const AXElement& element) const;
    // The error a call into the element's application meets before it reaches the element.
    AXError reach(const AXElement& element, Node*& target) const;
    void record(Request request);

    mutable std::mutex mutex_;
    std::map<std::int32_t, Application> applications_;
    std::map<const void*, std::shared_ptr<Node>> nodes_;
    std::vector<Request> requests_;
    std::function<void(const Request&)> hook_;
    bool trusted_ = true;
};

}  // namespace kavri
