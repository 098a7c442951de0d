/*
 * Checks how L looks up a Korean key and fills its placeholders. Without a table entry the key
 * itself is the format; with one, the translation is, and it may reorder the arguments by
 * position.
 */
#include "core/localization.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class LocalizationTest : public testing::Test {
protected:
    // The table is shared by the whole process, so a translation left in it would change what
    // later tests get.
    void TearDown() override { Localization::setTable({}); }
};

TEST_F(LocalizationTest, FallsBackToTheKoreanLiteral) {
    EXPECT_EQ(L("연결 대기 중"), "연결 대기 중");
    EXPECT_EQ(L("iPad · iPhone %lld대 연결됨", {2}), "iPad · iPhone 2대 연결됨");
    EXPECT_EQ(L("%@에서 %lld개", {std::string("Mac"), 3}), "Mac에서 3개");
    EXPECT_EQ(L("100%% 완료"), "100% 완료");
}

TEST_F(LocalizationTest, UsesTheTableAndItsArgumentOrder) {
    Localization::setTable({{"%@에서 %lld개", "%2$lld items from %1$@"}, {"연결 대기 중", "Waiting"}});
    EXPECT_EQ(L("연결 대기 중"), "Waiting");
    EXPECT_EQ(L("%@에서 %lld개", {std::string("Mac"), 3}), "3 items from Mac");
}

TEST_F(LocalizationTest, FillsEveryIntegerForm) {
    struct Row {
        const char* key;
        std::int64_t value;
        const char* expected;
    };
    // A conversion ends at its d, so %dd gives 6 and a plain d; %l without a d is no conversion
    // and stays.
    const Row rows[] = {
        {"%d개", 7, "7개"},
        {"%ld개", -7, "-7개"},
        {"%lld개", 9000000000, "9000000000개"},
        {"%1$d개", 3, "3개"},
        {"%1$ld개", 4, "4개"},
        {"%1$lld개", 5, "5개"},
        {"%dd", 6, "6d"},
        {"%l개", 1, "%l개"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(L(row.key, {row.value}), row.expected);
    }
    EXPECT_EQ(L("%2$ld / %1$d", {1, 2}), "2 / 1");
    EXPECT_EQ(L("%d와 %ld와 %@", {1, 2, std::string("셋")}), "1와 2와 셋");
}

TEST_F(LocalizationTest, LeavesMissingArgumentsAsWritten) {
    EXPECT_EQ(L("%lld대 %@", {1}), "1대 %@");
    EXPECT_EQ(L("끝 %"), "끝 %");
    // Positions count from 1, so 0 names no argument.
    EXPECT_EQ(L("%0$@", {std::string("x")}), "%0$@");
}

}  // namespace
}  // namespace kavri
