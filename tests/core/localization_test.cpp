#include "core/localization.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class LocalizationTest : public testing::Test {
protected:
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

TEST_F(LocalizationTest, LeavesMissingArgumentsAsWritten) {
    EXPECT_EQ(L("%lld대 %@", {1}), "1대 %@");
    EXPECT_EQ(L("끝 %"), "끝 %");
    EXPECT_EQ(L("%0$@", {std::string("x")}), "%0$@");
}

}  // namespace
}  // namespace kavri
