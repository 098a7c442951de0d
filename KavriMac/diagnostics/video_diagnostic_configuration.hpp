#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavri {

// A diagnostic run's description: a small JSON document read strictly.
struct VideoDiagnosticConfiguration {
    static constexpr std::size_t maximumConfigurationBytes = 16384;
    static constexpr std::int64_t defaultMaximumTraceEvents = 120000;
    static constexpr std::int64_t maximumTraceEvents = 200000;

    enum class ParseError {
        invalidJSON,
        invalidRunID,
        invalidRequestedAsyncDecode,
        invalidTraceEnabled,
        invalidMaxTraceEvents,
        unsupportedKey,
        tooLarge,
    };

    // What parse throws: one ParseError, nothing partially applied.
    class ParseFailure : public std::runtime_error {
    public:
        explicit ParseFailure(ParseError error);
        ParseError error() const { return error_; }

    private:
        ParseError error_;
    };

    std::string runID;
    std::optional<bool> requestedAsyncDecode;
    bool traceEnabled = false;
    std::int64_t maxTraceEvents = defaultMaximumTraceEvents;

    bool operator==(const VideoDiagnosticConfiguration&) const = default;

    // Throws ParseFailure; the first failing check decides the error.
    static VideoDiagnosticConfiguration parse(std::span<const std::uint8_t> data);
};

std::string_view toString(VideoDiagnosticConfiguration::ParseError error);

}  // namespace kavri
