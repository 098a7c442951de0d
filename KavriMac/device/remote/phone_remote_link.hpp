#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// The receiving device's link to one controller. Names are the controller's display name.
class PhoneRemoteLink {
public:
    struct Failure {
        enum class Kind { notAccepted, cannotSearch };
        Kind kind;
        std::string name;  // with notAccepted

        static Failure notAccepted(std::string name) { return {Kind::notAccepted, std::move(name)}; }
        static Failure cannotSearch() { return {Kind::cannotSearch, {}}; }
        bool operator==(const Failure&) const = default;
    };

    struct Event {
        enum class Kind { invited, sessionConnected, started, stopped, browseFailed, disconnected, sessionLost };
        Kind kind;
        std::string name;  // with invited and sessionConnected

        static Event invited(std::string name) { return {Kind::invited, std::move(name)}; }
        static Event sessionConnected(std::string name) { return {Kind::sessionConnected, std::move(name)}; }
        static Event started() { return {Kind::started, {}}; }
        static Event stopped() { return {Kind::stopped, {}}; }
        static Event browseFailed() { return {Kind::browseFailed, {}}; }
        static Event disconnected() { return {Kind::disconnected, {}}; }
        static Event sessionLost() { return {Kind::sessionLost, {}}; }
        bool operator==(const Event&) const = default;
    };

    enum class Kind { connecting, connected, dropped, reconnecting, failed, idle, searching };

    PhoneRemoteLink() = default;
    static PhoneRemoteLink connecting(std::string name) { return {Kind::connecting, std::move(name), {}}; }
    static PhoneRemoteLink connected(std::string name) { return {Kind::connected, std::move(name), {}}; }
    static PhoneRemoteLink dropped(std::string name) { return {Kind::dropped, std::move(name), {}}; }
    static PhoneRemoteLink reconnecting(std::string name) { return {Kind::reconnecting, std::move(name), {}}; }
    static PhoneRemoteLink failed(Failure failure) { return {Kind::failed, {}, std::move(failure)}; }
    static PhoneRemoteLink idle() { return {}; }
    static PhoneRemoteLink searching() { return {Kind::searching, {}, {}}; }

    Kind kind() const { return kind_; }
    // The name of the four named states; empty otherwise.
    const std::string& name() const { return name_; }
    // With failed.
    const std::optional<Failure>& failure() const { return failure_; }

    PhoneRemoteLink after(const Event& event) const;

    // The controller of connected, dropped and reconnecting.
    std::optional<std::string> controllerName() const;
    // The controller to invite again: of dropped, and of a failure to accept.
    std::optional<std::string> retryTarget() const;
    // Input is forwarded only while connected.
    bool acceptsInput() const { return kind_ == Kind::connected; }

    bool operator==(const PhoneRemoteLink&) const = default;

private:
    PhoneRemoteLink(Kind kind, std::string name, std::optional<Failure> failure)
        : kind_(kind), name_(std::move(name)), failure_(std::move(failure)) {}

    Kind kind_ = Kind::idle;
    std::string name_;
    std::optional<Failure> failure_;
};

// Which controls the phone shows.
enum class PhoneRemoteChrome { off, pairing, keyboardAndTrackpad, trackpadOnly };

std::string_view toString(PhoneRemoteChrome chrome);
std::optional<PhoneRemoteChrome> phoneRemoteChromeFromString(std::string_view text);

// Never off: an unpaired phone offers pairing; a hardware keyboard makes the on-screen one moot.
PhoneRemoteChrome phoneRemoteChrome(bool paired, bool hardwareKeyboard);

}  // namespace kavri
