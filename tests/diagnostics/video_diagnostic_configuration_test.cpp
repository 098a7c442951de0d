/*
 * Tests the reading of a video diagnostics configuration from JSON bytes, the error reported for
 * bad input, and the fixed texts of the related enums. Parsing either returns a full configuration
 * or throws a ParseFailure that carries one error, so the order of the checks matters when several
 * things are wrong. The size limit is tested on its own with padded input. The launch options are
 * covered last, and there neither the environment nor a file path has an effect.
 */
#include "KavriMac/diagnostics/video_diagnostic_configuration.hpp"
#include "KavriMac/diagnostics/video_diagnostic_launch_options.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Error = VideoDiagnosticConfiguration::ParseError;

// Iterators do not convert to bytes, so the braces select the range constructor and copy the
// characters.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

VideoDiagnosticConfiguration parse(std::string_view text) { return VideoDiagnosticConfiguration::parse(bytes(text)); }

TEST(VideoDiagnosticConfiguration, OnlyARunIDGivesTheDefaults) {
    VideoDiagnosticConfiguration expected;
    expected.runID = "R1";
    EXPECT_EQ(parse(R"({"runID":"R1"})"), expected);
    EXPECT_EQ(expected.maxTraceEvents, 120000);
    EXPECT_FALSE(expected.traceEnabled);
    // The field is an optional, so this checks that it is unset. The comparison with false further
    // down checks a value that was given, which is a different state.
    EXPECT_FALSE(expected.requestedAsyncDecode);

    // Uses letters, a dot, an underscore, a hyphen and a digit in the run ID. The count 5.0 is
    // accepted because it is a whole number.
    auto full = parse(R"({"runID":"a.b_c-9","requestedAsyncDecode":false,"traceEnabled":true,"maxTraceEvents":5.0})");
    EXPECT_EQ(full.requestedAsyncDecode, false);
    EXPECT_TRUE(full.traceEnabled);
    EXPECT_EQ(full.maxTraceEvents, 5);
    // null means unset for this key. For traceEnabled and maxTraceEvents the next test expects
    // null to be an error.
    EXPECT_EQ(parse(R"({"runID":"R1","requestedAsyncDecode":null})").requestedAsyncDecode, std::nullopt);
    // Both ends of the allowed range, 1 and 200000, are included; 0 and 200001 are refused in the
    // table below.
    EXPECT_EQ(parse(R"({"runID":"R1","maxTraceEvents":200000})").maxTraceEvents, 200000);
    EXPECT_EQ(parse(R"({"runID":"R1","maxTraceEvents":1})").maxTraceEvents, 1);
}

TEST(VideoDiagnosticConfiguration, TheFirstFailingCheckDecides) {
    struct Case {
        std::string text;
        Error error;
    };
    // One of the run IDs that are refused although each of their characters is allowed; the other
    // is the empty one.
    const std::string longID(65, 'a');
    // Rows with two faults fix the order: an unknown key is reported before a missing run ID, a
    // missing run ID before a bad traceEnabled, and a bad requestedAsyncDecode before a bad
    // traceEnabled. Valid JSON that is not an object counts as invalidJSON. The count
    // 18446744073709551617 is 2^64 + 1, which would wrap to an acceptable 1 in unsigned 64-bit
    // arithmetic, so it has to be refused before any such conversion.
    const Case cases[] = {
        {"[1]", Error::invalidJSON},
        {"{", Error::invalidJSON},
        {"\"R1\"", Error::invalidJSON},
        {R"({"comment":1})", Error::unsupportedKey},
        {R"({"runID":"R1","comment":1})", Error::unsupportedKey},
        {R"({"traceEnabled":1})", Error::invalidRunID},
        {R"({"runID":7})", Error::invalidRunID},
        {R"({"runID":"a/b"})", Error::invalidRunID},
        {R"({"runID":""})", Error::invalidRunID},
        {R"({"runID":")" + longID + R"("})", Error::invalidRunID},
        {R"({"runID":"R1","requestedAsyncDecode":1})", Error::invalidRequestedAsyncDecode},
        {R"({"runID":"R1","requestedAsyncDecode":"true","traceEnabled":1})", Error::invalidRequestedAsyncDecode},
        {R"({"runID":"R1","traceEnabled":1})", Error::invalidTraceEnabled},
        {R"({"runID":"R1","traceEnabled":null})", Error::invalidTraceEnabled},
        {R"({"runID":"R1","traceEnabled":true,"maxTraceEvents":0})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":200001})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":12.5})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":true})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":"5"})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":null})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":-1})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":1e300})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":18446744073709551617})", Error::invalidMaxTraceEvents},
        {R"({"runID":"R1","maxTraceEvents":0.5})", Error::invalidMaxTraceEvents},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        try {
            parse(row.text);
            // Reached when no exception was thrown; without it, a row that parses would pass
            // unnoticed.
            ADD_FAILURE() << "parsed";
        } catch (const VideoDiagnosticConfiguration::ParseFailure& failure) {
            EXPECT_EQ(failure.error(), row.error);
            EXPECT_EQ(failure.what(), toString(row.error));
        }
    }
}

TEST(VideoDiagnosticConfiguration, SizeIsCheckedBeforeReading) {
    std::string padded = R"({"runID":"R1"})";
    // Trailing spaces are legal in JSON, so the text stays valid at exactly 16384 bytes. The one
    // byte added afterwards changes nothing but the size, so tooLarge can have no other cause.
    padded.append(16384 - padded.size(), ' ');
    EXPECT_EQ(parse(padded).runID, "R1");
    padded.push_back(' ');
    try {
        parse(padded);
        ADD_FAILURE() << "parsed";
    } catch (const VideoDiagnosticConfiguration::ParseFailure& failure) {
        EXPECT_EQ(failure.error(), Error::tooLarge);
    }
}

TEST(VideoDiagnosticConfiguration, ErrorTexts) {
    const std::pair<Error, const char*> texts[] = {
        {Error::invalidJSON, "invalidJSON"},
        {Error::invalidRunID, "invalidRunID"},
        {Error::invalidRequestedAsyncDecode, "invalidRequestedAsyncDecode"},
        {Error::invalidTraceEnabled, "invalidTraceEnabled"},
        {Error::invalidMaxTraceEvents, "invalidMaxTraceEvents"},
        {Error::unsupportedKey, "unsupportedKey"},
        {Error::tooLarge, "tooLarge"},
    };
    for (const auto& [error, text] : texts) EXPECT_EQ(toString(error), text);

    using State = VideoDiagnosticLaunchOptions::ConfigurationState;
    using Source = VideoDiagnosticLaunchOptions::ModeSource;
    EXPECT_EQ(toString(State::disabled), "disabled");
    EXPECT_EQ(toString(State::missing), "missing");
    EXPECT_EQ(toString(State::loaded), "loaded");
    EXPECT_EQ(toString(State::invalid), "invalid");
    EXPECT_EQ(toString(State::unreadable), "unreadable");
    EXPECT_EQ(toString(Source::disabled), "disabled");
    EXPECT_EQ(toString(Source::defaultSynchronous), "defaultSynchronous");
    EXPECT_EQ(toString(Source::environment), "environment");
    EXPECT_EQ(toString(Source::configurationFile), "configurationFile");
}

TEST(VideoDiagnosticLaunchOptions, LoadAlwaysAnswersTheDisabledOptions) {
    // Spelled out member by member, so that a changed default shows up here. The second call
    // passes an environment entry and a path and still expects the same value as the empty call.
    VideoDiagnosticLaunchOptions disabled{false, false, false, false,
                                          VideoDiagnosticLaunchOptions::ConfigurationState::disabled, std::nullopt,
                                          VideoDiagnosticLaunchOptions::ModeSource::disabled, false, std::nullopt,
                                          false, 120000};
    EXPECT_EQ(VideoDiagnosticLaunchOptions::load({}, std::nullopt), disabled);
    EXPECT_EQ(VideoDiagnosticLaunchOptions::load({{"KAVRI_VIDEO_ASYNC_DECODE", "1"}}, "/tmp/diagnostics.json"),
              disabled);
}

}  // namespace
}  // namespace kavri
