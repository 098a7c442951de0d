/*
 * Checks the plain conversions behind the tailnet service: device names into host names, JSON into
 * statuses and command answers, and network paths into summary words. None of them needs a node or
 * a queue, so tables of inputs and expected results are enough. Both decoders throw a KavriError
 * on a wrong type, while a field missing from a status just stays empty.
 */
#include "KavriMac/mesh/path_summary.hpp"
#include "KavriMac/mesh/tailnet_host_name.hpp"
#include "KavriMac/mesh/tailnet_status.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(TailnetHostName, Slugs) {
    // Letters become plain lower-case Latin, and each run of other characters becomes one hyphen,
    // with none at the start. The result is cut to 28 characters, and the cut may leave a hyphen
    // at the end: 27 letters, a gap and "b" give the 27 letters and "-". Names with nothing
    // usable, such as emoji, give an empty slug.
    struct Case {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Café Zürich", "cafe-zurich"},
        {"  My  Mac!! ", "my-mac"},
        {"Studio", "studio"},
        {"MacBook Pro (2)", "macbook-pro-2"},
        {"Ångström_Lab", "angstrom-lab"},
        {"서울 맥", "seoul-maeg"},
        {"Москва", "moskva"},
        {"!!!", ""},
        {"", ""},
        {"🙂🙂", ""},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01"},
        {"--abcdefghijklmnopqrstuvwxy z-long", "abcdefghijklmnopqrstuvwxy-z-"},
        {"abcdefghijklmnopqrstuvwxyza  b", "abcdefghijklmnopqrstuvwxyza-"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TailnetHostName::slug(row.name), row.slug);
    }
}

TEST(TailnetHostName, DeviceWordAndSuffix) {
    EXPECT_EQ(TailnetHostName::make("host", "Café Zürich", "a1b2c3"), "trelmox-mac-cafe-zurich-a1b2c3");
    EXPECT_EQ(TailnetHostName::make("standby", "Studio", "a1b2c3"), "trelmox-ipad-studio-a1b2c3");
    // Only the exact word "host" gives "mac". "Host" with a capital falls to "ipad", as "standby"
    // does.
    EXPECT_EQ(TailnetHostName::make("Host", "Studio", "x"), "trelmox-ipad-studio-x");
    // An empty slug keeps its place, which leaves two hyphens in a row.
    EXPECT_EQ(TailnetHostName::make("host", "!!", "a1b2c3"), "trelmox-mac--a1b2c3");
    // The prefix "trelmox-mac-" has 12 characters, the cut slug 28, the hyphen 1 and the suffix 6,
    // together 47.
    EXPECT_EQ(TailnetHostName::make("host", std::string(40, 'z'), "a1b2c3").size(), 47u);
    auto suffix = TailnetHostName::newSuffix();
    EXPECT_EQ(suffix.size(), 6u);
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
    // Compares two new suffixes with the first one doubled, so a single chance repeat does not
    // fail the test; both would have to match.
    EXPECT_NE(TailnetHostName::newSuffix() + TailnetHostName::newSuffix(), suffix + suffix);
}

TEST(TailnetStatus, Decodes) {
    // Empty strings stay empty strings and do not turn into missing values, and the unknown key
    // "x" is ignored.
    auto status = TailnetStatus::decode(
        R"({"authURL":"","error":"","hosts":[{"id":"n1","name":"Studio","online":true,"standby":true}],"state":"Running","x":1})");
    EXPECT_EQ(status.state, "Running");
    EXPECT_EQ(status.authURL, "");
    EXPECT_EQ(status.error, "");
    ASSERT_TRUE(status.hosts);
    ASSERT_EQ(status.hosts->size(), 1u);
    EXPECT_EQ(status.hosts->front().id, "n1");

    auto failure = TailnetStatus::decode(R"({"error":"Network session closed"})");
    EXPECT_EQ(failure.state, std::nullopt);
    EXPECT_EQ(failure.hosts, std::nullopt);
    EXPECT_EQ(failure.error, "Network session closed");

    // An explicit null reads the same as a missing field.
    auto nulls = TailnetStatus::decode(R"({"state":null,"authURL":null,"hosts":null,"error":null})");
    EXPECT_FALSE(nulls.state || nulls.authURL || nulls.hosts || nulls.error);
}

TEST(TailnetStatus, WrongTypesFailTheWholeStatus) {
    // One bad host is enough to reject the whole status; it is not skipped. An array at the top
    // level, cut-off text and empty text fail in the same way.
    for (const char* text : {R"({"state":1})", R"({"authURL":true})", R"({"hosts":{}})", R"({"error":[]})",
                             R"({"hosts":[{"id":"n1","name":"a"}]})", R"({"hosts":[1]})", R"([])", "{", ""}) {
        SCOPED_TRACE(text);
        // Caught by hand rather than with EXPECT_THROW, so that the message can be checked as
        // well.
        try {
            TailnetStatus::decode(text);
            ADD_FAILURE() << "decoded";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Invalid tailnet status");
        }
    }
}

TEST(TailnetCommandResponse, OnlyTheErrorCounts) {
    // The "ok" field is not needed for success: an empty object also decodes without an error.
    EXPECT_EQ(TailnetCommandResponse::decode(R"({"ok":true})").error, std::nullopt);
    EXPECT_EQ(TailnetCommandResponse::decode(R"({})").error, std::nullopt);
    EXPECT_EQ(TailnetCommandResponse::decode(R"({"error":"no"})").error, "no");
    EXPECT_THROW(TailnetCommandResponse::decode(R"({"error":2})"), KavriError);
    EXPECT_THROW(TailnetCommandResponse::decode("ok"), KavriError);
}

TEST(PathSummary, Words) {
    using Status = NetworkPath::Status;
    // The words follow a fixed order: wifi, cellular, wired, expensive. A path that still requires
    // a connection reads as "unsatisfied", yet its interface words are kept.
    struct Case {
        NetworkPath path;
        const char* summary;
    } cases[] = {
        {{Status::satisfied, true, false, false, false}, "satisfied wifi"},
        {{Status::satisfied, false, false, true, false}, "satisfied wired"},
        {{Status::satisfied, true, false, false, true}, "satisfied wifi expensive"},
        {{Status::satisfied, true, false, true, false}, "satisfied wifi wired"},
        {{Status::satisfied, true, true, true, true}, "satisfied wifi cellular wired expensive"},
        {{Status::unsatisfied, false, false, false, false}, "unsatisfied"},
        {{Status::requiresConnection, false, true, false, true}, "unsatisfied cellular expensive"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.summary);
        EXPECT_EQ(pathSummary(row.path), row.summary);
    }
}

}  // namespace
}  // namespace kavri
