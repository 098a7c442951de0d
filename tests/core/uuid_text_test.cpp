/*
 * Checks UUID text: reading accepts either case, writing gives upper case or, on request, lower
 * case, and other forms give no value.
 */
#include "core/uuid_text.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(UuidText, WritesUpperCaseAndReadsEitherCase) {
    auto id = parseUuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    ASSERT_TRUE(id);
    EXPECT_EQ(uuidText(*id), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(uuidLowerText(*id), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(parseUuid(uuidText(*id)), id);
}

TEST(UuidText, RefusesOtherForms) {
    // Missing hyphens, braces, a non-hex digit, an underscore for a hyphen and a short last group
    // are all refused.
    for (std::string_view text : {"", "0a1b2c3d4e5f607182930a4b5c6d7e8f9", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
                                  "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg", "0a1b2c3d-4e5f-6071-8293_a4b5c6d7e8f9",
                                  "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseUuid(text));
    }
}

TEST(UuidText, RandomIdsDiffer) { EXPECT_NE(randomUuid(), randomUuid()); }

}  // namespace
}  // namespace kavri
