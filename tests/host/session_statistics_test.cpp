/*
 * Pins down the JSON text that SessionStatistics writes and reads back, and the sentence it builds
 * to name connected devices. Most decoding tests take the record from everythingSet(), encode it,
 * parse it into a json value, change one place and hand the dumped text to decode(), so a failure
 * points at that one change. Trouble in either direction has to surface as KavriError, not as the
 * JSON library's own exception. The summary tests share the process-wide localisation table, which
 * their fixture empties after each test.
 */
#include "KavriMac/host/session_statistics.hpp"

#include "core/kavri_error.hpp"
#include "core/localization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

using nlohmann::json;

// Gives every optional field a value except the second device's kind, so one record covers both a
// present and an absent key. The literal text in FullRecordKeepsItsStoredText, the expectations in
// RoundTrips and the edits in later tests are tied to these values, so a change here has to be
// made there too.
SessionStatistics everythingSet() {
    SessionStatistics stats;
    stats.frames = 9000;
    stats.dropped = 12;
    stats.inputs = 345;
    stats.connections = 2;
    stats.connected = true;
    stats.screenConnected = true;
    stats.devices = {{DeviceKind::iPad, HostSeatRole::screen}, {std::nullopt, HostSeatRole::input}};
    stats.status = "iPad 연결됨 · 2388×1668";
    stats.videoDiagnostics = HostVideoDiagnostics{
        .sampledAt = 1234.5,
        .counters =
            {
                .captureArrivals = 100,
                .frameLimitDropped = 0,
                .inFlightDropped = 0,
                .submitted = 98,
                .capturedSubmissions = 90,
                .repeatedSubmissions = 8,
                .coalescedCaptures = 2,
                .blockedCadenceTicks = 3,
                .encodedCompletions = 97,
                .latestSourcePTSInterval = 0.016666666666666666,
                .minimumSourcePTSInterval = 0.0165,
                .maximumSourcePTSInterval = 0.034,
                .colorPrimaries = "ITU_R_709_2",
                .colorTransferFunction = "ITU_R_709_2",
                .yCbCrMatrix = "ITU_R_709_2",
                .colorSpaceName = "kCGColorSpaceSRGB",
                .capturedWidth = 2388,
                .capturedHeight = 1668,
            },
        .maximumVideoWindow = 32,
        .inFlight = 4,
        .rateWindow = 6,
        .bitRate = 24000000,
        .roundTrip = 0.0213,
        .encodeLatencySeconds = 0.004,
    };
    return stats;
}

// Compares parsed values, so key order plays no part here. What matters is that an unset optional
// field leaves its key out altogether: a key written as null would make the two objects unequal.
TEST(SessionStatistics, DefaultRecordEncodesOnlyRequiredKeys) {
    json encoded = json::parse(SessionStatistics().encoded());
    json expected = {
        {"frames", 0},
        {"dropped", 0},
        {"inputs", 0},
        {"connections", 0},
        {"connected", false},
        {"screenConnected", false},
        {"devices", json::array()},
        {"status", "Stopped"},
        {"videoDiagnostics",
         {{"captureArrivals", 0}, {"frameLimitDropped", 0}, {"inFlightDropped", 0}, {"submitted", 0},
          {"capturedSubmissions", 0}, {"repeatedSubmissions", 0}, {"coalescedCaptures", 0},
          {"blockedCadenceTicks", 0}, {"encodedCompletions", 0}, {"inFlight", 0}, {"rateWindow", 2},
          {"bitRate", 0}}},
    };
    EXPECT_EQ(encoded, expected);
    // Twelve is the number of required diagnostics keys. The full record has 25, and the
    // difference of 13 is the optional ones, so a new field changes one or both of these counts.
    EXPECT_EQ(encoded["videoDiagnostics"].size(), 12U);
}

// Works on the raw text because a parsed json object keeps its keys sorted by name and would hide
// the written order.
TEST(SessionStatistics, EncodingIsCompactInFieldOrder) {
    std::string text = SessionStatistics().encoded();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // This search can stand for "no space after a colon" only because no string value in the
    // default record contains a colon followed by a space.
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"frames":0,"dropped":0,"inputs":0,"connections":0,"connected":false,)"));
    // With no optional fields set, bitRate is the last key of the diagnostics, so the closing
    // brace follows it directly.
    EXPECT_NE(text.find(R"("rateWindow":2,"bitRate":0})"), std::string::npos);
}

// host-status.json is read by what came before this build: its text stays exactly this.
TEST(SessionStatistics, FullRecordKeepsItsStoredText) {
    // Optional keys sit at fixed places among the required ones: maximumVideoWindow comes between
    // blockedCadenceTicks and encodedCompletions, not at the end. The text also fixes that Korean
    // letters, the middle dot and the multiplication sign are written as themselves and not as
    // escapes, and that 0.016666666666666666 keeps all its digits.
    EXPECT_EQ(everythingSet().encoded(),
              R"({"frames":9000,"dropped":12,"inputs":345,"connections":2,"connected":true,"screenConnected":true,)"
              R"("devices":[{"kind":"iPad","role":"screen"},{"role":"input"}],"status":"iPad 연결됨 · 2388×1668",)"
              R"("videoDiagnostics":{"sampledAt":1234.5,"captureArrivals":100,"frameLimitDropped":0,)"
              R"("inFlightDropped":0,"submitted":98,"capturedSubmissions":90,"repeatedSubmissions":8,)"
              R"("coalescedCaptures":2,"blockedCadenceTicks":3,"maximumVideoWindow":32,"encodedCompletions":97,)"
              R"("latestSourcePTSInterval":0.016666666666666666,"minimumSourcePTSInterval":0.0165,)"
              R"("maximumSourcePTSInterval":0.034,"inFlight":4,"rateWindow":6,"bitRate":24000000,"roundTrip":0.0213,)"
              R"("encodeLatencySeconds":0.004,"colorPrimaries":"ITU_R_709_2","colorTransferFunction":"ITU_R_709_2",)"
              R"("yCbCrMatrix":"ITU_R_709_2","colorSpaceName":"kCGColorSpaceSRGB","capturedWidth":2388,)"
              R"("capturedHeight":1668}})");
    // The same order with the optional keys gone: encodedCompletions now follows
    // blockedCadenceTicks directly, and no stray comma or null marks the gap.
    EXPECT_EQ(SessionStatistics().encoded(),
              R"({"frames":0,"dropped":0,"inputs":0,"connections":0,"connected":false,"screenConnected":false,)"
              R"("devices":[],"status":"Stopped","videoDiagnostics":{"captureArrivals":0,"frameLimitDropped":0,)"
              R"("inFlightDropped":0,"submitted":0,"capturedSubmissions":0,"repeatedSubmissions":0,)"
              R"("coalescedCaptures":0,"blockedCadenceTicks":0,"encodedCompletions":0,"inFlight":0,"rateWindow":2,)"
              R"("bitRate":0}})");
}

TEST(SessionStatistics, RoundTrips) {
    // The default record shows that absent optionals come back as absent, the full one that set
    // values come back unchanged, doubles included, since the comparison is exact.
    for (const auto& stats : {SessionStatistics(), everythingSet()}) {
        SCOPED_TRACE(stats.encoded());
        EXPECT_EQ(SessionStatistics::decode(stats.encoded()), stats);
    }
    json full = json::parse(everythingSet().encoded());
    EXPECT_EQ(full["devices"][0], (json{{"kind", "iPad"}, {"role", "screen"}}));
    // A device of unknown kind is written with its role alone, so the object has one key and no
    // null.
    EXPECT_EQ(full["devices"][1], (json{{"role", "input"}}));
    EXPECT_EQ(full["videoDiagnostics"].size(), 25U);
}

// Tries each of the 22 pointers twice, once with the key erased and once with it set to null,
// which makes 44 decodes that must all fail. The list is kept by hand: a newly required key is
// covered only once its pointer is added.
TEST(SessionStatistics, EveryRequiredKeyIsNeeded) {
    const json original = json::parse(everythingSet().encoded());
    const std::vector<json::json_pointer> required{
        json::json_pointer("/frames"),
        json::json_pointer("/dropped"),
        json::json_pointer("/inputs"),
        json::json_pointer("/connections"),
        json::json_pointer("/connected"),
        json::json_pointer("/screenConnected"),
        json::json_pointer("/devices"),
        json::json_pointer("/status"),
        json::json_pointer("/videoDiagnostics"),
        json::json_pointer("/videoDiagnostics/captureArrivals"),
        json::json_pointer("/videoDiagnostics/frameLimitDropped"),
        json::json_pointer("/videoDiagnostics/inFlightDropped"),
        json::json_pointer("/videoDiagnostics/submitted"),
        json::json_pointer("/videoDiagnostics/capturedSubmissions"),
        json::json_pointer("/videoDiagnostics/repeatedSubmissions"),
        json::json_pointer("/videoDiagnostics/coalescedCaptures"),
        json::json_pointer("/videoDiagnostics/blockedCadenceTicks"),
        json::json_pointer("/videoDiagnostics/encodedCompletions"),
        json::json_pointer("/videoDiagnostics/inFlight"),
        json::json_pointer("/videoDiagnostics/rateWindow"),
        json::json_pointer("/videoDiagnostics/bitRate"),
        json::json_pointer("/devices/0/role"),
    };
    for (const auto& pointer : required) {
        SCOPED_TRACE(pointer.to_string());
        for (bool asNull : {false, true}) {
            // A fresh copy for each attempt, so that exactly one key is wrong and an earlier
            // removal cannot be what makes decode() throw.
            json changed = original;
            if (asNull) {
                changed[pointer] = nullptr;
            } else {
                // Erasing goes through the parent object: for /devices/0/role that is /devices/0
                // with the key role. For a top-level key such as /frames the parent pointer is
                // empty and stands for the whole document.
                changed[pointer.parent_pointer()].erase(pointer.back());
            }
            EXPECT_THROW(SessionStatistics::decode(changed.dump()), KavriError);
        }
    }
}

// The counterpart of the required keys: an optional key reads as unset whether it is missing or
// null, and unknown keys are skipped both at the top level and inside the diagnostics, so a record
// with additional fields still decodes.
TEST(SessionStatistics, OptionalKeysMayBeMissingOrNull) {
    json changed = json::parse(everythingSet().encoded());
    changed["videoDiagnostics"].erase("roundTrip");
    changed["videoDiagnostics"]["capturedWidth"] = nullptr;
    changed["devices"][0].erase("kind");
    changed["futureKey"] = "ignored";
    changed["videoDiagnostics"]["anotherFutureKey"] = 3;

    SessionStatistics expected = everythingSet();
    expected.videoDiagnostics.roundTrip.reset();
    expected.videoDiagnostics.counters.capturedWidth.reset();
    expected.devices[0].kind.reset();
    EXPECT_EQ(SessionStatistics::decode(changed.dump()), expected);
}

// Each change leaves well-formed JSON with one value of the wrong type or range. Numbers are not
// coerced: 1.5 is not cut to 1, 1 is not taken for true, and 18446744073709551615, which is 2^64 -
// 1, does not fit a signed 64-bit count. An optional key with a wrong type is an error too; only
// null or absence counts as unset.
TEST(SessionStatistics, MistypedOrMalformedRecordsFail) {
    const json original = json::parse(everythingSet().encoded());
    const std::vector<std::pair<json::json_pointer, json>> changes{
        {json::json_pointer("/frames"), "9000"},
        {json::json_pointer("/frames"), 1.5},
        {json::json_pointer("/frames"), 18446744073709551615ULL},
        {json::json_pointer("/connected"), 1},
        {json::json_pointer("/devices"), json::object()},
        {json::json_pointer("/devices/0/kind"), "Mac"},
        {json::json_pointer("/devices/0/role"), "viewer"},
        {json::json_pointer("/videoDiagnostics"), json::array()},
        {json::json_pointer("/videoDiagnostics/roundTrip"), "fast"},
        {json::json_pointer("/videoDiagnostics/capturedWidth"), 2388.5},
        {json::json_pointer("/videoDiagnostics/colorPrimaries"), 7},
    };
    for (const auto& [pointer, value] : changes) {
        SCOPED_TRACE(pointer.to_string() + " = " + value.dump());
        json changed = original;
        changed[pointer] = value;
        EXPECT_THROW(SessionStatistics::decode(changed.dump()), KavriError);
    }
    // Here the text as a whole is at fault: empty, cut short, or valid JSON whose top level is not
    // an object.
    for (const char* text : {"", "[]", "{", "null", R"({"frames":0)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SessionStatistics::decode(text), KavriError);
    }
}

// 100,000 levels under an unknown key that later keys follow, as a damaged or hostile file holds.
TEST(SessionStatistics, DeepNestingFailsWithTheRecordsError) {
    // The brackets balance, so the document is well-formed and depth is the only thing that can
    // make it fail.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto text = everythingSet().encoded();
    // Position 1 is just after the opening brace, so the text becomes
    // {"extra":[[...]],"frames":9000,... and the record's own keys come after the deep value.
    text.insert(1, R"("extra":)" + deep + ",");
    // Catches by hand because the message is checked as well as the type; ADD_FAILURE covers the
    // case where decode() returns normally.
    try {
        SessionStatistics::decode(text);
        ADD_FAILURE() << "decoded";
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "Invalid session statistics");
    }
}

// JSON has no NaN or infinity. Written as null, such a roundTrip would decode as unset and the
// loss would go unnoticed, so encoding has to fail instead.
TEST(SessionStatistics, ValuesWithoutAJsonFormFailToEncode) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SessionStatistics stats;
        stats.videoDiagnostics.roundTrip = bad;
        EXPECT_THROW(stats.encoded(), KavriError);
    }
    SessionStatistics stats;
    // The bytes 0xFF and 0xFE occur in no valid UTF-8 text, so this status cannot become a JSON
    // string.
    stats.status = "\xff\xfe";
    EXPECT_THROW(stats.encoded(), KavriError);
}

class DevicesSummary : public testing::Test {
protected:
    // Runs even when an expectation fails, so English entries set by one test do not leak into
    // another that expects the Korean source text.
    void TearDown() override { Localization::setTable({}); }
};

// A summary exists from two devices up; none and one both give nullopt, not an empty string.
TEST_F(DevicesSummary, AbsentBelowTwoDevices) {
    SessionStatistics stats;
    EXPECT_EQ(stats.devicesSummary(), std::nullopt);
    stats.devices = {{DeviceKind::iPad, HostSeatRole::screen}};
    EXPECT_EQ(stats.devicesSummary(), std::nullopt);
}

TEST_F(DevicesSummary, NamesDevicesInSeatOrder) {
    SessionStatistics stats;
    stats.devices = {{DeviceKind::iPad, HostSeatRole::screen}, {std::nullopt, HostSeatRole::input}};
    // With an empty table the Korean source text is itself the result, and a device without a kind
    // appears under a general name.
    EXPECT_EQ(stats.devicesSummary(), "기기 2대 연결됨 · iPad, 다른 기기");

    // The names are an argument of the localised text, and the unknown device's name is itself
    // localised.
    Localization::setTable({{"기기 2대 연결됨 · %@", "2 devices connected · %@"}, {"다른 기기", "Other device"}});
    EXPECT_EQ(stats.devicesSummary(), "2 devices connected · iPad, Other device");
    // Names follow the order of the devices vector. The iPhone stays first although the iPad holds
    // the screen seat, so nothing sorts by role or kind.
    stats.devices = {{DeviceKind::iPhone, HostSeatRole::input}, {DeviceKind::iPad, HostSeatRole::screen}};
    EXPECT_EQ(stats.devicesSummary(), "2 devices connected · iPhone, iPad");
}

}  // namespace
}  // namespace kavri
