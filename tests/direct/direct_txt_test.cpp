/*
 * Checks how a host advertises itself in a TXT record and how a browsing client reads such records
 * back into hosts. Writing shortens a long name and throws on bad input, while parsing is strict
 * and returns no host for a bad record, so one faulty advertiser cannot spoil a browse. The
 * remaining tests cover the environment switch and the key under which a source address is
 * grouped.
 */
#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_txt.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kavri {
namespace {

const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += piece;
    return text;
}

// Gives the KavriError message, or an empty string when nothing is thrown, so a call that wrongly
// succeeds shows up as a text mismatch.
std::string advertisementFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KavriError& error) {
        return error.what();
    }
    return "";
}

TEST(DirectFeature, OnOnlyForExactlyOne) {
    for (const auto& [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"1", true}, {"01", false}, {"yes", false}, {"1\n", false}, {" 1", false}, {"", false}, {std::nullopt, false}}) {
        SCOPED_TRACE(value.value_or("<missing>"));
        DirectFeature::Environment environment{{"PATH", "/bin"}};
        // A missing value leaves the variable out altogether, which is a different case from
        // setting it to empty text.
        if (value) environment["KAVRI_DIRECT"] = *value;
        EXPECT_EQ(DirectFeature::enabled(environment), on);
    }
}

TEST(DirectTXT, DisplayNameCutsBetweenScalars) {
    EXPECT_EQ(DirectTXT::displayName(std::string(70, 'a')), std::string(63, 'a'));
    // 22 syllables of three bytes make 66, over the 63-byte limit; 21 make exactly 63, so the cut
    // falls between characters.
    EXPECT_EQ(DirectTXT::displayName(repeated("\xEA\xB0\x80", 22)), repeated("\xEA\xB0\x80", 21));
    // 61 ASCII bytes leave two: a four-byte scalar does not fit and nothing after it is taken.
    EXPECT_EQ(DirectTXT::displayName(std::string(61, 'a') + "\xF0\x9F\x98\x80" + "b"), std::string(61, 'a'));
    EXPECT_EQ(DirectTXT::displayName(std::string(63, 'a')), std::string(63, 'a'));
    EXPECT_EQ(DirectTXT::displayName(""), "");
}

TEST(DirectTXT, RecordFields) {
    // Without a pairing port the record has no pp key at all, rather than an empty one, which the
    // parser would refuse.
    auto record = DirectTXT::record(hostID, "Studio", "mac", false, std::nullopt);
    EXPECT_EQ(record, (DirectTXT::Record{{"v", "1"}, {"id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}, {"n", "Studio"},
                                         {"os", "mac"}, {"st", "ready"}}));
    // A single space is an acceptable name and is kept as it is; only an empty one is refused.
    auto standby = DirectTXT::record(hostID, " ", "linux", true, 49524);
    EXPECT_EQ(standby.at("st"), "standby");
    EXPECT_EQ(standby.at("n"), " ");
    EXPECT_EQ(standby.at("pp"), "49524");
    // The name is shortened here before it is written, so 70 bytes become 63 instead of an error.
    EXPECT_EQ(DirectTXT::record(hostID, std::string(70, 'x'), "windows", false, 1).at("n"), std::string(63, 'x'));
}

TEST(DirectTXT, RecordRefusals) {
    for (const auto& [label, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"empty name", [] { DirectTXT::record(hostID, "", "mac", false, std::nullopt); }},
             {"system Mac", [] { DirectTXT::record(hostID, "Studio", "Mac", false, std::nullopt); }},
             {"system macos", [] { DirectTXT::record(hostID, "Studio", "macos", false, std::nullopt); }},
             {"port 0", [] { DirectTXT::record(hostID, "Studio", "mac", false, 0); }}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(advertisementFailure(call), "Invalid direct advertisement");
    }
}

// The smallest accepted record: each of its five keys is required, and pp is left out because it
// is optional. Each call returns a fresh copy that a test may change.
DirectTXT::Record goodRecord() {
    return {{"v", "1"}, {"id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}, {"n", "Studio"}, {"os", "mac"}, {"st", "ready"}};
}

TEST(DirectTXT, ParseTable) {
    const NetworkEndpoint endpoint{"192.168.1.9", 49523};
    struct Row {
        const char* label;
        std::function<void(DirectTXT::Record&)> change;
        bool accepted;
    };
    // An unknown key is ignored, so records may gain fields. A 64-byte name is refused, not
    // shortened as it is when writing. The port must be digits only and is judged by value:
    // 0000049524 is accepted as 49524, while 00 is zero and refused. Large values must be refused
    // before narrowing, since 100000 cut to 16 bits would become 34464, a valid port.
    for (const auto& row : std::vector<Row>{
             {"as written", [](auto&) {}, true},
             {"unknown key", [](auto& r) { r["x"] = "y"; }, true},
             {"no v", [](auto& r) { r.erase("v"); }, false},
             {"v 2", [](auto& r) { r["v"] = "2"; }, false},
             {"no id", [](auto& r) { r.erase("id"); }, false},
             {"upper-case id", [](auto& r) { r["id"] = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"; }, false},
             {"bad id", [](auto& r) { r["id"] = "host"; }, false},
             {"no n", [](auto& r) { r.erase("n"); }, false},
             {"empty n", [](auto& r) { r["n"] = ""; }, false},
             {"63-byte n", [](auto& r) { r["n"] = std::string(63, 'n'); }, true},
             {"64-byte n", [](auto& r) { r["n"] = std::string(64, 'n'); }, false},
             {"no os", [](auto& r) { r.erase("os"); }, false},
             {"os windows", [](auto& r) { r["os"] = "windows"; }, true},
             {"os linux", [](auto& r) { r["os"] = "linux"; }, true},
             {"os Mac", [](auto& r) { r["os"] = "Mac"; }, false},
             {"no st", [](auto& r) { r.erase("st"); }, false},
             {"st standby", [](auto& r) { r["st"] = "standby"; }, true},
             {"st busy", [](auto& r) { r["st"] = "busy"; }, false},
             {"pp 1", [](auto& r) { r["pp"] = "1"; }, true},
             {"pp 65535", [](auto& r) { r["pp"] = "65535"; }, true},
             {"pp empty", [](auto& r) { r["pp"] = ""; }, false},
             {"pp +1", [](auto& r) { r["pp"] = "+1"; }, false},
             {"pp 0", [](auto& r) { r["pp"] = "0"; }, false},
             {"pp 65536", [](auto& r) { r["pp"] = "65536"; }, false},
             {"pp 100000", [](auto& r) { r["pp"] = "100000"; }, false},
             {"pp 1a", [](auto& r) { r["pp"] = "1a"; }, false},
             {"pp 10", [](auto& r) { r["pp"] = "10"; }, true},
             {"pp with leading zeros", [](auto& r) { r["pp"] = "0000049524"; }, true},
             {"pp 00", [](auto& r) { r["pp"] = "00"; }, false},
             {"pp 99999999999", [](auto& r) { r["pp"] = "99999999999"; }, false}}) {
        SCOPED_TRACE(row.label);
        auto record = goodRecord();
        row.change(record);
        EXPECT_EQ(DirectTXT::parse(record, endpoint, {}).has_value(), row.accepted);
    }
}

TEST(DirectTXT, ParseFillsTheHost) {
    const NetworkEndpoint endpoint{"192.168.1.9", 49523};
    auto record = goodRecord();
    record["st"] = "standby";
    record["pp"] = "49524";
    // The last argument holds the ids of paired hosts. Listing this id is what sets the paired
    // flag; nothing in the record does.
    auto host = DirectTXT::parse(record, endpoint, {hostID});
    ASSERT_TRUE(host);
    // The endpoint is the one passed in, not read from the record, and its port 49523 stays
    // separate from the pairing port 49524.
    EXPECT_EQ(*host, (DirectHost{hostID, "Studio", "mac", true, endpoint, 49524, true}));
    auto plain = DirectTXT::parse(goodRecord(), endpoint, {});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->standby);
    EXPECT_FALSE(plain->paired);
    EXPECT_EQ(plain->pairingPort, std::nullopt);
}

TEST(DirectTXT, BrowseResultsSortedByIdKeepingOrderOfEquals) {
    auto withID = [](const char* id, const char* name) {
        auto record = goodRecord();
        record["id"] = id;
        record["n"] = name;
        return record;
    };
    // The two equal ids stand apart, at the second and last places, so the result shows that both
    // are kept and that a1 stays ahead of a2. The upper-case id is refused by itself while the
    // other records still come through.
    std::vector<std::pair<DirectTXT::Record, NetworkEndpoint>> records{
        {withID("cccccccc-0000-4000-8000-000000000000", "c"), {"10.0.0.3", 1}},
        {withID("aaaaaaaa-0000-4000-8000-000000000000", "a1"), {"10.0.0.1", 1}},
        {withID("AAAAAAAA-0000-4000-8000-000000000000", "refused"), {"10.0.0.9", 1}},
        {withID("bbbbbbbb-0000-4000-8000-000000000000", "b"), {"10.0.0.2", 1}},
        {withID("aaaaaaaa-0000-4000-8000-000000000000", "a2"), {"10.0.0.4", 1}},
    };
    std::vector<std::string> names;
    for (const auto& host : DirectTXT::parse(records, {})) names.push_back(host.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b", "c"}));
}

TEST(DirectSourceAddress, Keys) {
    // An IPv6 address is reduced to its first 64 bits, written as padded hex: 2001:db8:1:2::5
    // gives 2001 0db8 0001 0002, so ::5 and ::6 share a key while 2001:db8:1:3::5 gets its own. An
    // IPv4-mapped address gets the key of the plain IPv4 one. Zone suffix and brackets have no
    // effect, and a host name is its own key.
    for (const auto& [host, key] : std::vector<std::pair<std::string, std::string>>{
             {"192.168.1.20", "192.168.1.20"},
             {"::ffff:192.168.1.20", "192.168.1.20"},
             {"2001:db8:1:2::5", "ipv6/64:20010db800010002"},
             {"2001:db8:1:2::6", "ipv6/64:20010db800010002"},
             {"2001:db8:1:3::5", "ipv6/64:20010db800010003"},
             {"fe80::1%en0", "ipv6/64:fe80000000000000"},
             {"fe80::abcd:1234", "ipv6/64:fe80000000000000"},
             {"[2001:db8:1:2::5]", "ipv6/64:20010db800010002"},
             {"studio.local", "studio.local"}}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(DirectSourceAddress::key({host, 50000}), key);
        // Another port must give the same key, so new connections from one source still count as
        // that source.
        EXPECT_EQ(DirectSourceAddress::key({host, 50001}), key);
    }
}

}  // namespace
}  // namespace kavri
