#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/accessibility/accessibility.hpp"

namespace kavri {

// An Accessibility handle on the text field the device types Korean into, made for the
// frontmost application (never for the terminal). It confirms that a syllable typed earlier
// still sits right before the caret, so a revision can select it and type over it.
//
// The check never waits on the caller's queue: it runs as looks that the caller spaces
// `lookInterval` apart until one decides or the deadline passes. Times are the caller's clock.
class HangulSelection final {
public:
    enum class Result {
        confirmed,  // the text is right before the caret of the same field, nothing selected
        unknown,    // nothing could be confirmed; the caller falls back
        changed,    // another application or field, or the caret never settled: reject
    };

    struct Verification {
        std::u16string expected;
        double settling = 0;
        double deadline = 0;
        bool matchSeen = false;
    };

    static constexpr double lookInterval = 0.002;
    static constexpr float messagingTimeout = 0.02f;
    static constexpr std::string_view terminalBundleIdentifier = "com.apple.Terminal";

    // None when there is no frontmost application or it is the terminal.
    static std::shared_ptr<HangulSelection> make();

    // Starts a check of `expected` before the caret: a result when it is decided at once, else
    // the check to pass to look() and expire().
    std::variant<Result, Verification> startVerify(std::string_view expected, double settling, double now);
    // One look at the focused field; a result once decided.
    std::optional<Result> look(Verification& check);
    // After a pause between looks: the outcome once the deadline has passed.
    std::optional<Result> expire(const Verification& check, double now);
    // The outcome when no further look is allowed.
    Result conclude(const Verification& check, double now);

    std::int32_t pid() const { return pid_; }
    const std::optional<AXElement>& field() const { return field_; }
    std::optional<std::int64_t> caret() const { return caret_; }
    void moveCaret(std::int64_t by) {
        if (caret_) *caret_ += by;
    }

    // Commits an input-method composition that is still open, by moving the caret out of the
    // marked text and back.
    static void finishComposition(std::int32_t pid);
    static void finishComposition(const AXElement& element);

private:
    HangulSelection(std::int32_t pid, AXElement app) : pid_(pid), app_(std::move(app)) {}

    bool stillFrontmost() const;

    const std::int32_t pid_;
    const AXElement app_;
    std::optional<AXElement> field_;
    std::optional<std::int64_t> caret_;
    double retryAfter_ = 0;
    bool attemptedDiscovery_ = false;
};

// UTF-16 form of UTF-8 text; invalid sequences become U+FFFD.
std::u16string utf16Text(std::string_view text);

}  // namespace kavri
