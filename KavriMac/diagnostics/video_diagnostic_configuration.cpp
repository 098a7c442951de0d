/*
 * Turns a small JSON document into a checked diagnostic configuration or throws a single error
 * code. Checks run from the outside in: size, syntax, object shape, key names, then the individual
 * fields. Values gather in a local object that is returned once all checks have passed, so a
 * caller never sees a half-filled result.
 */
#include "KavriMac/diagnostics/video_diagnostic_configuration.hpp"

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "core/strict_json.hpp"

#include <array>
#include <cmath>

namespace kavri {

namespace {

using Error = VideoDiagnosticConfiguration::ParseError;

[[noreturn]] void fail(Error error) { throw VideoDiagnosticConfiguration::ParseFailure(error); }

constexpr std::array<std::string_view, 4> knownKeys = {"runID", "requestedAsyncDecode", "traceEnabled",
                                                       "maxTraceEvents"};

// The range decides on the floating value before anything becomes an integer, so 1e300 or
// 2^64 never reach a conversion.
std::int64_t traceEvents(const nlohmann::json& value) {
    if (!value.is_number()) fail(Error::invalidMaxTraceEvents);
    double number = value.get<double>();
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(number >= 1 && number <= static_cast<double>(VideoDiagnosticConfiguration::maximumTraceEvents))) {
        fail(Error::invalidMaxTraceEvents);
    }
    // Whole numbers in floating form pass, such as 1.2e5, while 1.5 does not.
    if (std::trunc(number) != number) fail(Error::invalidMaxTraceEvents);
    return static_cast<std::int64_t>(number);
}

}  // namespace

VideoDiagnosticConfiguration::ParseFailure::ParseFailure(ParseError error)
    : std::runtime_error(std::string(toString(error))), error_(error) {}

std::string_view toString(VideoDiagnosticConfiguration::ParseError error) {
    switch (error) {
    case Error::invalidJSON: return "invalidJSON";
    case Error::invalidRunID: return "invalidRunID";
    case Error::invalidRequestedAsyncDecode: return "invalidRequestedAsyncDecode";
    case Error::invalidTraceEnabled: return "invalidTraceEnabled";
    case Error::invalidMaxTraceEvents: return "invalidMaxTraceEvents";
    case Error::unsupportedKey: return "unsupportedKey";
    case Error::tooLarge: return "tooLarge";
    }
    // Reached just for a value outside the enumerators.
    return "invalidJSON";
}

VideoDiagnosticConfiguration VideoDiagnosticConfiguration::parse(std::span<const std::uint8_t> data) {
    // Checking the size before parsing bounds the work spent on a large input.
    if (data.size() > maximumConfigurationBytes) fail(Error::tooLarge);
    nlohmann::json document;
    try {
        document = StrictJson::parseDocument<nlohmann::json>(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const nlohmann::json::exception&) {
        fail(Error::invalidJSON);
    }
    if (!document.is_object()) fail(Error::invalidJSON);
    for (const auto& item : document.items()) {
        // Unknown keys are refused before any field is read, so a misspelt "runId" reports
        // unsupportedKey and not the missing run ID.
        if (std::find(knownKeys.begin(), knownKeys.end(), item.key()) == knownKeys.end()) fail(Error::unsupportedKey);
    }

    VideoDiagnosticConfiguration configuration;
    auto runID = document.find("runID");
    if (runID == document.end() || !runID->is_string() ||
        !VideoFrameTraceRecorder::isValidRunID(runID->get_ref<const std::string&>())) {
        fail(Error::invalidRunID);
    }
    configuration.runID = runID->get<std::string>();

    auto async = document.find("requestedAsyncDecode");
    // An explicit null counts as absent here and leaves the optional empty; for traceEnabled and
    // maxTraceEvents null is an error.
    if (async != document.end() && !async->is_null()) {
        if (!async->is_boolean()) fail(Error::invalidRequestedAsyncDecode);
        configuration.requestedAsyncDecode = async->get<bool>();
    }
    auto trace = document.find("traceEnabled");
    if (trace != document.end()) {
        if (!trace->is_boolean()) fail(Error::invalidTraceEnabled);
        configuration.traceEnabled = trace->get<bool>();
    }
    auto events = document.find("maxTraceEvents");
    // Without the key the default of 120000 stays.
    if (events != document.end()) configuration.maxTraceEvents = traceEvents(*events);
    return configuration;
}

}  // namespace kavri
