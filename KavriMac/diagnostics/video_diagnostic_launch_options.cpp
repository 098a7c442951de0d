/*
 * Supplies the default launch options and the text names of their two enums. The trace capture
 * writes these names into its context JSON, so renaming one changes the exported data.
 */
#include "KavriMac/diagnostics/video_diagnostic_launch_options.hpp"

namespace kavri {

// Both parameters stay unnamed because neither the environment nor the path is read.
VideoDiagnosticLaunchOptions VideoDiagnosticLaunchOptions::load(const std::map<std::string, std::string>&,
                                                                const std::optional<std::filesystem::path>&) {
    return {};
}

std::string_view toString(VideoDiagnosticLaunchOptions::ConfigurationState state) {
    using State = VideoDiagnosticLaunchOptions::ConfigurationState;
    switch (state) {
    case State::disabled: return "disabled";
    case State::missing: return "missing";
    case State::loaded: return "loaded";
    case State::invalid: return "invalid";
    case State::unreadable: return "unreadable";
    }
    // Serves a value outside the enumerators; the switch has no default, so compilers can warn
    // when a new state lacks a name.
    return "disabled";
}

std::string_view toString(VideoDiagnosticLaunchOptions::ModeSource source) {
    using Source = VideoDiagnosticLaunchOptions::ModeSource;
    switch (source) {
    case Source::disabled: return "disabled";
    case Source::defaultSynchronous: return "defaultSynchronous";
    case Source::environment: return "environment";
    case Source::configurationFile: return "configurationFile";
    }
    return "disabled";
}

}  // namespace kavri
