/*
 * Carries the diagnostic settings of one launch to the code that starts a trace. The defaults
 * describe a launch with everything off, and with them the trace capture's make() returns null, so
 * no recorder is created and no export is scheduled.
 */
#pragma once

#include "KavriMac/diagnostics/video_diagnostic_configuration.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// What a launch resolved about video diagnostics. This program configures no diagnostic run:
// `load` answers the disabled options whatever it is given.
struct VideoDiagnosticLaunchOptions {
    enum class ConfigurationState { disabled, missing, loaded, invalid, unreadable };
    enum class ModeSource { disabled, defaultSynchronous, environment, configurationFile };

    bool compiledDebug = false;
    // Needed together with traceEnabled and a valid runID before a capture is made; any one
    // missing is enough to prevent it.
    bool diagnosticsEnabled = false;
    bool asyncDecodeEnvironmentPresent = false;
    bool asyncDecodeEnvironmentIsOne = false;
    ConfigurationState configurationState = ConfigurationState::disabled;
    std::optional<VideoDiagnosticConfiguration::ParseError> configurationFailure;
    ModeSource modeSource = ModeSource::disabled;
    bool requestedAsyncDecode = false;
    // Becomes part of the export's file names, so make() validates it again before use.
    std::optional<std::string> runID;
    bool traceEnabled = false;
    // Handed to the recorder when a capture is created; it has no effect without one.
    std::int64_t maxTraceEvents = VideoDiagnosticConfiguration::defaultMaximumTraceEvents;

    bool operator==(const VideoDiagnosticLaunchOptions&) const = default;

    static VideoDiagnosticLaunchOptions load(const std::map<std::string, std::string>& environment,
                                             const std::optional<std::filesystem::path>& configurationURL);
};

std::string_view toString(VideoDiagnosticLaunchOptions::ConfigurationState state);
std::string_view toString(VideoDiagnosticLaunchOptions::ModeSource source);

}  // namespace kavri
