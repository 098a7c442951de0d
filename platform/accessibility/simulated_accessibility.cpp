/*
 * Simulates the Accessibility interface with an in-memory tree of nodes. Setup methods build
 * applications, elements, attributes and failures, and throw for an unknown element; interface
 * calls answer with error codes instead. Those acting on an element's node first pass through
 * reach, which decides whether the application answers, then read or change the node under mutex_,
 * and finally log the request through record once the lock is released. An element's identity is
 * its node, so references compare equal whenever they name the same node.
 */
#include "platform/accessibility/simulated_accessibility.hpp"

#include <stdexcept>

namespace kavri {

namespace {

// A fresh reference to each element, as the system gives for every read.
AXValue freshReferences(const AXValue& value) {
    // The new reference has its own handle with time-out 0. A time-out set on one read's element
    // therefore does not carry over to the next read, though both compare equal.
    if (const auto* element = std::get_if<AXElement>(&value)) return AXElement(element->identity(), element->pid());
    if (const auto* elements = std::get_if<std::vector<AXElement>>(&value)) {
        std::vector<AXElement> copies;
        copies.reserve(elements->size());
        for (const auto& element : *elements) copies.emplace_back(element.identity(), element.pid());
        return copies;
    }
    return value;
}

float effectiveTimeout(const AXElement& element) {
    const float timeout = element.messagingTimeout();
    // Zero means no time-out was set, so the default applies; an empty reference gets it too.
    return timeout > 0 ? timeout : SimulatedAccessibility::defaultMessagingTimeout;
}

}  // namespace

AccessibilitySystem& AccessibilitySystem::current() { return SimulatedAccessibility::shared(); }

SimulatedAccessibility& SimulatedAccessibility::shared() {
    static SimulatedAccessibility accessibility;
    return accessibility;
}

void SimulatedAccessibility::reset() {
    // These locals take over the old hook and nodes so that their destructors run after the lock
    // is released. Clearing the attributes also breaks cycles, such as two nodes naming each
    // other, which would otherwise keep themselves alive. References kept across a reset no longer
    // match a node.
    std::function<void(const Request&)> oldHook;
    std::map<const void*, std::shared_ptr<Node>> oldNodes;
    {
        std::lock_guard lock(mutex_);
        applications_.clear();
        trusted_ = true;
        oldNodes.swap(nodes_);
        requests_.clear();
        oldHook.swap(hook_);
    }
    // Attributes may hold references to other nodes; drop them outside the lock.
    for (auto& [key, node] : oldNodes) node->attributes.clear();
}

AXElement SimulatedAccessibility::addApplication(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto root = std::make_shared<Node>();
    root->pid = pid;
    // Keyed by the node's address. References own the node as well, so an address cannot be reused
    // while a reference to it exists. Adding a pid again installs a new root, but the old root
    // stays in nodes_.
    nodes_[root.get()] = root;
    applications_[pid] = Application{root, 0, std::nullopt};
    return AXElement(root, pid);
}

void SimulatedAccessibility::removeApplication(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // The nodes stay, so setup methods and attribute() still work on their elements, while
    // interface calls on them answer cannotComplete.
    applications_.erase(pid);
}

// Does not check that the application exists, and links the element from no attribute. Until the
// pid is added, interface calls on it answer cannotComplete.
AXElement SimulatedAccessibility::addElement(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto created = std::make_shared<Node>();
    created->pid = pid;
    nodes_[created.get()] = created;
    return AXElement(created, pid);
}

void SimulatedAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

bool SimulatedAccessibility::processTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

// Add the application first: for an unknown pid, createApplication gives a reference outside the
// tree and attribute() then throws. The steps lock one by one, because the methods they call take
// mutex_ themselves.
AXElement SimulatedAccessibility::addWindow(std::int32_t pid, Rect frame, bool minimized, bool fullScreen) {
    const AXElement window = addElement(pid);
    setAttribute(window, AXAttribute::position, frame.origin, true);
    setAttribute(window, AXAttribute::size, frame.size, true);
    setAttribute(window, AXAttribute::minimized, minimized);
    setAttribute(window, AXAttribute::fullScreen, fullScreen);
    const AXElement application = createApplication(pid);
    std::vector<AXElement> windows;
    // The application has no window list before its first window. Later windows are appended, so
    // the list keeps the order in which they were added.
    if (auto listed = attribute(application, AXAttribute::windows)) {
        if (const auto* elements = std::get_if<std::vector<AXElement>>(&*listed)) windows = *elements;
    }
    windows.push_back(window);
    setAttribute(application, AXAttribute::windows, windows);
    return window;
}

std::optional<Rect> SimulatedAccessibility::windowFrame(const AXElement& window) const {
    const auto position = attribute(window, AXAttribute::position);
    const auto size = attribute(window, AXAttribute::size);
    // A position or size that was removed or replaced by a value of another type gives no frame
    // instead of a throw from std::get.
    if (!position || !size || !std::holds_alternative<Point>(*position) || !std::holds_alternative<Size>(*size))
        return std::nullopt;
    return Rect{std::get<Point>(*position), std::get<Size>(*size)};
}

void SimulatedAccessibility::setAnswerTime(std::int32_t pid, double seconds) {
    std::lock_guard lock(mutex_);
    // Nothing really waits: reach compares this number with the element's time-out. An unknown pid
    // is ignored, so set it after addApplication, which also resets it to 0.
    if (auto it = applications_.find(pid); it != applications_.end()) it->second.answerSeconds = seconds;
}

void SimulatedAccessibility::setRefusal(std::int32_t pid, std::optional<AXError> error) {
    std::lock_guard lock(mutex_);
    if (auto it = applications_.find(pid); it != applications_.end()) it->second.refusal = error;
}

// Call with mutex_ held, and use the result only while it is held. An empty reference has a null
// identity, which is never a key, so it finds nothing.
SimulatedAccessibility::Node* SimulatedAccessibility::node(const AXElement& element) const {
    auto it = nodes_.find(element.identity().get());
    return it == nodes_.end() ? nullptr : it->second.get();
}

SimulatedAccessibility::Node& SimulatedAccessibility::existing(const AXElement& element) const {
    Node* found = node(element);
    if (!found) throw std::logic_error("not an element of the simulated tree");
    return *found;
}

void SimulatedAccessibility::setAttribute(const AXElement& element, const std::string& attribute, AXValue value,
                                          bool settable) {
    std::lock_guard lock(mutex_);
    Node& target = existing(element);
    // Replaces the value and its settable flag together, so setting an attribute again without
    // naming the flag applies the default flag.
    target.attributes.insert_or_assign(attribute, std::move(value));
    target.settable[attribute] = settable;
}

void SimulatedAccessibility::removeAttribute(const AXElement& element, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    // The settable flag stays: if it was true, a later setAttributeValue brings the attribute
    // back.
    existing(element).attributes.erase(attribute);
}

void SimulatedAccessibility::setSettable(const AXElement& element, const std::string& attribute, bool settable) {
    std::lock_guard lock(mutex_);
    existing(element).settable[attribute] = settable;
}

// Passing success removes the injected failure. While it is in place it hides the stored value,
// and isAttributeSettable answers with it too.
void SimulatedAccessibility::failRead(const AXElement& element, const std::string& attribute, AXError error) {
    std::lock_guard lock(mutex_);
    auto& errors = existing(element).readErrors;
    if (error == AXErrorCode::success) {
        errors.erase(attribute);
    } else {
        errors[attribute] = error;
    }
}

void SimulatedAccessibility::failWrite(const AXElement& element, const std::string& attribute, AXError error) {
    std::lock_guard lock(mutex_);
    auto& errors = existing(element).writeErrors;
    if (error == AXErrorCode::success) {
        errors.erase(attribute);
    } else {
        errors[attribute] = error;
    }
}

void SimulatedAccessibility::setActions(const AXElement& element, std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    existing(element).actions = std::move(names);
}

void SimulatedAccessibility::setActionResult(const AXElement& element, const std::string& action, AXError result) {
    std::lock_guard lock(mutex_);
    // Has an effect only while setActions lists the action; an unlisted one answers
    // actionUnsupported whatever is stored here.
    existing(element).actionResults[action] = result;
}

std::optional<AXValue> SimulatedAccessibility::attribute(const AXElement& element, const std::string& attribute) const {
    std::lock_guard lock(mutex_);
    const Node& target = existing(element);
    auto it = target.attributes.find(attribute);
    if (it == target.attributes.end()) return std::nullopt;
    return it->second;
}

std::vector<SimulatedAccessibility::Request> SimulatedAccessibility::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimulatedAccessibility::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void SimulatedAccessibility::setHook(std::function<void(const Request&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Sets `target` only on success; callers test it before touching the node, and must hold mutex_.
// The order decides which error wins: a refusing application reports its refusal even for an
// unknown element.
AXError SimulatedAccessibility::reach(const AXElement& element, Node*& target) const {
    target = nullptr;
    if (!element) return AXErrorCode::illegalArgument;
    auto app = applications_.find(element.pid());
    if (app == applications_.end()) return AXErrorCode::cannotComplete;
    if (app->second.refusal) return *app->second.refusal;
    // With an answer time of 2 seconds, a time-out of 1.5 gives cannotComplete, while a time-out
    // of 2 passes because the limits may be equal.
    if (app->second.answerSeconds > effectiveTimeout(element)) return AXErrorCode::cannotComplete;
    target = node(element);
    return target ? AXErrorCode::success : AXErrorCode::invalidUIElement;
}

// Takes mutex_ itself, so callers must have released it. The hook is copied and run outside the
// lock, which lets it call the simulation; a request it makes is recorded and runs the hook again.
void SimulatedAccessibility::record(Request request) {
    std::function<void(const Request&)> hook;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        hook = hook_;
    }
    if (hook) hook(request);
}

AXElement SimulatedAccessibility::createApplication(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto app = applications_.find(pid);
    // An unknown pid still gets a reference, but its node is not in the tree. Calls through it
    // answer cannotComplete, or invalidUIElement if the pid is added later. Creating a reference
    // is not recorded.
    if (app == applications_.end()) return AXElement(std::make_shared<const Node>(), pid);
    return AXElement(app->second.root, pid);
}

AXError SimulatedAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
    AXError result = AXErrorCode::success;
    // Written as a negation so that NaN is refused along with negative numbers. Zero is accepted
    // and brings back the default. The application is not consulted, so this succeeds even after
    // its removal.
    if (!element || !(seconds >= 0)) {
        result = AXErrorCode::illegalArgument;
    } else {
        element.setMessagingTimeout(seconds);
    }
    // Records the seconds asked for, even when refused; the other kinds record the time-out in
    // effect.
    record({Request::Kind::timeout, element, {}, seconds, std::nullopt, result});
    return result;
}

AXRead SimulatedAccessibility::copyAttributeValue(const AXElement& element, std::string_view attribute) {
    AXRead read;
    {
        std::lock_guard lock(mutex_);
        Node* target = nullptr;
        read.error = reach(element, target);
        if (target) {
            // An injected error comes before the stored value, and an attribute with neither
            // answers noValue.
            if (auto error = target->readErrors.find(attribute); error != target->readErrors.end()) {
                read.error = error->second;
            } else if (auto it = target->attributes.find(attribute); it != target->attributes.end()) {
                read.error = AXErrorCode::success;
                read.value = freshReferences(it->second);
            } else {
                read.error = AXErrorCode::noValue;
            }
        }
    }
    record({Request::Kind::read, element, std::string(attribute), effectiveTimeout(element), std::nullopt, read.error});
    return read;
}

AXSettable SimulatedAccessibility::isAttributeSettable(const AXElement& element, std::string_view attribute) {
    AXSettable answer;
    {
        std::lock_guard lock(mutex_);
        Node* target = nullptr;
        answer.error = reach(element, target);
        if (target) {
            if (auto error = target->readErrors.find(attribute); error != target->readErrors.end()) {
                answer.error = error->second;
            } else if (auto it = target->settable.find(attribute); it != target->settable.end()) {
                answer.settable = it->second;
            }
        }
    }
    record({Request::Kind::settable, element, std::string(attribute), effectiveTimeout(element), std::nullopt,
            answer.error});
    return answer;
}

AXError SimulatedAccessibility::setAttributeValue(const AXElement& element, std::string_view attribute,
                                                  const AXValue& value) {
    AXError result;
    {
        std::lock_guard lock(mutex_);
        Node* target = nullptr;
        result = reach(element, target);
        if (target) {
            auto settable = target->settable.find(attribute);
            // An injected error wins over the settable test. An attribute without a flag is
            // refused like one marked false, and a refused write leaves the old value in place.
            if (auto error = target->writeErrors.find(attribute); error != target->writeErrors.end()) {
                result = error->second;
            } else if (settable == target->settable.end() || !settable->second) {
                result = AXErrorCode::attributeUnsupported;
            } else {
                // The value's type is not compared with the old one. References are stored as
                // given, and copyAttributeValue makes fresh ones when they are read.
                target->attributes.insert_or_assign(std::string(attribute), value);
            }
        }
    }
    record({Request::Kind::write, element, std::string(attribute), effectiveTimeout(element), value, result});
    return result;
}

AXActionNames SimulatedAccessibility::copyActionNames(const AXElement& element) {
    AXActionNames answer;
    {
        std::lock_guard lock(mutex_);
        Node* target = nullptr;
        answer.error = reach(element, target);
        if (target) answer.names = target->actions;
    }
    record({Request::Kind::actions, element, {}, effectiveTimeout(element), std::nullopt, answer.error});
    return answer;
}

AXError SimulatedAccessibility::performAction(const AXElement& element, std::string_view action) {
    AXError result;
    {
        std::lock_guard lock(mutex_);
        Node* target = nullptr;
        result = reach(element, target);
        if (target) {
            // A listed action without a stored result keeps the success from reach. Performing it
            // changes no attribute; a test that needs an effect can apply it in the hook, which
            // runs before this call returns.
            bool offered = false;
            for (const auto& name : target->actions) offered = offered || name == action;
            if (!offered) {
                result = AXErrorCode::actionUnsupported;
            } else if (auto it = target->actionResults.find(action); it != target->actionResults.end()) {
                result = it->second;
            }
        }
    }
    record({Request::Kind::perform, element, std::string(action), effectiveTimeout(element), std::nullopt, result});
    return result;
}

}  // namespace kavri
