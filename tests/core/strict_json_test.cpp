/*
 * Checks the strict reading of JSON text and integers. The static parseDocument limits the nesting
 * depth, refuses raw NUL bytes and throws the library's parse_error; a StrictJson object turns a
 * failure into KavriError with the text it was made with. The typed tests run for both document
 * types, sorted and ordered.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kavri {
namespace {

// Gives depth opening brackets and as many closing ones, so the result nests exactly that deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

template <typename Document>
class StrictJsonDocument : public ::testing::Test {};
using Documents = ::testing::Types<nlohmann::json, nlohmann::ordered_json>;
TYPED_TEST_SUITE(StrictJsonDocument, Documents);

TYPED_TEST(StrictJsonDocument, NestsUpToTheLimit) {
    const auto limit = static_cast<std::size_t>(StrictJson::maximumDepth);
    EXPECT_EQ(StrictJson::parseDocument<TypeParam>(nested(limit)).size(), 1U);
    // Objects count towards the depth like arrays: two objects around limit - 2 arrays reach the
    // limit exactly.
    EXPECT_EQ(StrictJson::parseDocument<TypeParam>(R"({"a":{"b":)" + nested(limit - 2) + "}}").size(), 1U);
    for (const std::string& text : {nested(limit + 1), R"({"a":{"b":)" + nested(limit - 1) + "}}",
                                    R"({"a":)" + nested(100000) + R"(,"b":1})", std::string("[1,")}) {
        // Cut short because one of the texts has 200000 brackets.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(StrictJson::parseDocument<TypeParam>(text), nlohmann::json::parse_error);
    }
}

TYPED_TEST(StrictJsonDocument, ARawNulIsRefusedWhereverItStands) {
    using namespace std::string_literals;
    // The s suffix keeps the length of the literal; a plain C string would end at the first NUL
    // and hide the case.
    for (const std::string& text : {"{\"a\":1}\0{\"b\":2}"s, "{\"a\":\"x\0y\"}"s, "\0"s}) {
        SCOPED_TRACE(text.size());
        EXPECT_THROW(StrictJson::parseDocument<TypeParam>(text), nlohmann::json::parse_error);
    }
    // The library gives size 1 for a string value whatever its length, so this shows that the text
    // parsed, not what it holds.
    EXPECT_EQ(StrictJson::parseDocument<TypeParam>(R"({"a":"\u0000"})").at("a").size(), 1U);  // escaped is fine
}

TEST(StrictJson, ParseGivesTheRecordsError) {
    const StrictJson reader("Invalid record");
    EXPECT_EQ(reader.parse(R"({"a":1})").at("a"), 1);
    // Broken, empty and too deeply nested text must all end in the same error.
    for (const std::string& text : {std::string("{"), std::string(), nested(StrictJson::maximumDepth + 1)}) {
        SCOPED_TRACE(text);
        try {
            reader.parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Invalid record");
        }
    }
}

TEST(StrictJson, IntegersAreWholeJsonIntegersInRange) {
    using Json = nlohmann::ordered_json;
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    struct Row {
        const char* text;
        std::int64_t minimum;
        std::int64_t maximum;
        std::optional<std::int64_t> expected;
    };
    // The row with 3 and a range of -5 to -1 catches a comparison that turns the negative maximum
    // into a huge unsigned number. 9223372036854775808 is one above the signed maximum and must
    // not wrap to a negative value. 1.0 is refused because the library stores it as a float.
    const Row rows[] = {
        {"7", 0, 10, 7},
        {"0", 0, 10, 0},
        {"0", -3, 0, 0},
        {"10", 0, 10, 10},
        {"11", 0, 10, std::nullopt},
        {"-1", 0, 10, std::nullopt},
        {"-1", -1, 10, -1},
        {"-2", -1, 10, std::nullopt},
        {"1.5", 0, 10, std::nullopt},
        {"1.0", 0, 10, std::nullopt},
        {"1e300", int64Min, int64Max, std::nullopt},
        {"9223372036854775807", int64Min, int64Max, int64Max},
        {"9223372036854775808", int64Min, int64Max, std::nullopt},
        {"-9223372036854775808", int64Min, int64Max, int64Min},
        {"3", -5, -1, std::nullopt},
        {"true", 0, 10, std::nullopt},
        {"\"7\"", 0, 10, std::nullopt},
        {"null", 0, 10, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StrictJson::integerWithin(Json::parse(row.text), row.minimum, row.maximum), row.expected);
        EXPECT_EQ(StrictJson::integerWithin(nlohmann::json::parse(row.text), row.minimum, row.maximum), row.expected);
    }

    const StrictJson reader("Invalid record");
    EXPECT_EQ(reader.unsignedInteger(Json::parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    // 18446744073709551616 is one more than 64 bits can hold; the library reads it as a float, so
    // it is refused.
    for (const char* text : {"-1", "1.5", "1.0", "1e300", "18446744073709551616", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(reader.unsignedInteger(Json::parse(text)), KavriError);
    }
    EXPECT_EQ(reader.integer(Json::parse("-1")), -1);
    for (const char* text : {"1.5", "1.0", "1e300", "9223372036854775808", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(reader.integer(Json::parse(text)), KavriError);
    }
}

}  // namespace
}  // namespace kavri
