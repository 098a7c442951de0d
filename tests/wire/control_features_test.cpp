/*
 * Covers the meaning Control gives to feature lists, failure codes and shortcuts. Size and mode
 * requests yield no value for input they do not accept, while displayState falls back to a mirror
 * state marked legacy and failureMessage to a general text. Failure messages also pass through a
 * shared Localization table, so the tests that expect Korean text rely on that table being empty.
 */
#include "KavriMac/wire/control.hpp"

#include "core/localization.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Kind = Control::Kind;
using Size = Control::VideoSize;

TEST(ControlFeatures, RequestedVideoSize) {
    // Syntax alone is not enough: 1280x720 and 7680x4320 are well formed but still refused. The
    // longest number is 2^64 times 10000, which would wrap to 0 in 64-bit arithmetic, so overflow
    // has to be detected while parsing.
    const std::vector<std::pair<std::string, std::optional<Size>>> cases{
        {"resolution-v2=2560x1440", Size{2560, 1440}},
        {"pen-v1;resolution-v2=1920x1080", Size{1920, 1080}},
        {"resolution-v2=3840x2160", Size{3840, 2160}},
        {"resolution-v2=2560x1600", std::nullopt},
        {"resolution-v2=+2560x1440", std::nullopt},
        {"resolution-v2=2560x1440x1", std::nullopt},
        {"resolution-v2=2560x1440;resolution-v2=2560x1440", std::nullopt},
        {"resolution-v2=1280x720", std::nullopt},
        {"resolution-v2=7680x4320", std::nullopt},
        {"resolution-v2=2560x", std::nullopt},
        {"resolution-v2=x1440", std::nullopt},
        {"resolution-v2= 2560x1440", std::nullopt},
        {"resolution-v2=2560X1440", std::nullopt},
        {"resolution-v2=0x2560x1440", std::nullopt},
        {"resolution-v2=99999999999999999999999x1440", std::nullopt},
        {"resolution-v2=2560x184467440737095516160000", std::nullopt},
        {"resolution-v3=2560x1440", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [list, size] : cases) {
        SCOPED_TRACE(list);
        EXPECT_EQ(Control::requestedVideoSize(list), size);
    }
}

TEST(ControlFeatures, RequestedNativeVideoSize) {
    // This form takes sizes outside the fixed v2 ones, within limits: 2733 is odd, 30 is too small
    // and 3842 too large. 2160x3840 passes with the same 8294400 pixels as 3840x2160, while
    // 3840x2162 has 8302080 and fails. 4294967296 squared is 2^64, which wraps to 0 in 64 bits, so
    // a check on the product alone would miss it. Leading zeros are accepted.
    const std::vector<std::pair<std::string, std::optional<Size>>> cases{
        {"resolution-v3=2732x2048", Size{2732, 2048}},
        {"resolution-v3=3840x2160", Size{3840, 2160}},
        {"resolution-v3=32x32", Size{32, 32}},
        {"resolution-v3=2160x3840", Size{2160, 3840}},
        {"resolution-v3=3840x2162", std::nullopt},
        {"resolution-v3=2733x2048", std::nullopt},
        {"resolution-v3=30x30", std::nullopt},
        {"resolution-v3=3842x100", std::nullopt},
        {"resolution-v3=-32x32", std::nullopt},
        {"resolution-v3=0002732x2048", Size{2732, 2048}},
        {"resolution-v3=9223372036854775808x2", std::nullopt},
        {"resolution-v3=4294967296x4294967296", std::nullopt},
        {"resolution-v3", std::nullopt},
    };
    for (const auto& [list, size] : cases) {
        SCOPED_TRACE(list);
        EXPECT_EQ(Control::requestedNativeVideoSize(list), size);
    }
}

TEST(ControlFeatures, DisplayModeAndState) {
    EXPECT_EQ(Control::requestedDisplayMode("display-mode-v1=solo"), RemoteDisplayMode::solo);
    // Two values conflict, so neither is taken.
    EXPECT_FALSE(Control::requestedDisplayMode("display-mode-v1=mirror;display-mode-v1=solo"));
    EXPECT_FALSE(Control::requestedDisplayMode("display-mode-v1=Solo"));
    EXPECT_FALSE(Control::requestedDisplayMode("pen-v1"));

    // The result whenever mode or status is missing or unknown. A valid half is not kept:
    // `extended` without a status still reads as mirror.
    const RemoteDisplayState legacy{RemoteDisplayMode::mirror, RemoteDisplayStatus::legacy};
    const std::vector<std::pair<std::string, RemoteDisplayState>> cases{
        {"display-mode-v1=extended;display-status-v1=ready", {RemoteDisplayMode::extended, RemoteDisplayStatus::ready}},
        {"Trelmox;display-mode-v1=solo;display-status-v1=windows-unavailable",
         {RemoteDisplayMode::solo, RemoteDisplayStatus::windowsUnavailable}},
        {"display-mode-v1=automatic;display-status-v1=ready", legacy},
        {"display-mode-v1=extended", legacy},
        {"display-mode-v1=extended;display-status-v1=unknown", legacy},
        {"display-mode-v1=wide;display-status-v1=ready", legacy},
        {"pen-v1", legacy},
    };
    for (const auto& [list, state] : cases) {
        SCOPED_TRACE(list);
        EXPECT_EQ(Control::displayState(list), state);
    }

    const RemoteDisplayState extended{RemoteDisplayMode::extended, RemoteDisplayStatus::ready};
    EXPECT_EQ(Control::displayFeatures(extended), "display-mode-v1=extended;display-status-v1=ready");
    const RemoteDisplayState unavailable{RemoteDisplayMode::mirror, RemoteDisplayStatus::virtualUnavailable};
    // Writing a state and reading it back must give the same state, so the two directions have to
    // be changed together.
    EXPECT_EQ(Control::displayState(Control::displayFeatures(unavailable)), unavailable);
}

TEST(ControlFeatures, FailureMessagesShownOnTheDevice) {
    const std::string accessibility = "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.";
    const std::string historyGone = "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요";
    const std::string fallback = "Mac에서 문제가 생겼어요";
    struct Case {
        std::uint16_t code;
        std::string text;
        std::string shown;
    };
    // Codes 1 to 5 decide the message whatever the text says, as the row with "anything" shows.
    // With other codes, such as 0 or 9, the text is looked up among the known legacy wordings in
    // several languages and mapped to the current message. The match is exact: a lower-case
    // `allow` ends in the fallback.
    const std::vector<Case> cases{
        {1, "", "다른 기기에서 이 Mac에 연결했어요"},
        {2, "", accessibility},
        {3, "anything", historyGone},
        {4, "", "Mac에서 화면 녹화를 허용하면 화면을 볼 수 있어요"},
        {5, "", "Mac에서 요청한 시스템 화면을 열지 못했어요. 연결은 유지됩니다."},
        {0, "Allow Accessibility access on Mac to control it.", accessibility},
        {0, "Om du tillåter Hjälpmedel på din Mac kan du styra den.", accessibility},
        {0, "L’app Mac a redémarré : le texte complet de cet élément n’est plus disponible", historyGone},
        {9, "The Mac app restarted, so the full text of this item is no longer available", historyGone},
        {0, "allow accessibility access on Mac to control it.", fallback},
        {6, "", fallback},
        {0, "문제가 생겨 연결을 끊었어요", fallback},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Control::failureMessage(row.code, row.text), row.shown);
    }
    // Pins the size of both lists, so a wording dropped by accident fails here even if no row
    // above uses it.
    EXPECT_EQ(Control::legacyAccessibilityTexts().size(), 20U);
    EXPECT_EQ(Control::legacyHistoryGoneTexts().size(), 20U);
}

TEST(ControlFeatures, FailureTextsGoThroughTheTable) {
    // Entries are keyed by the Korean source text, so changing that wording in the code also means
    // changing the table's key.
    Localization::setTable({{"Mac에서 문제가 생겼어요", "Something went wrong on the Mac"}});
    EXPECT_EQ(Control::failureMessage(6, ""), "Something went wrong on the Mac");
    // The table outlives this test, so it is emptied again for the others. EXPECT does not stop
    // the test, so this runs even when the check above fails.
    Localization::setTable({});
    EXPECT_EQ(Control::failureMessage(6, ""), "Mac에서 문제가 생겼어요");
}

TEST(ControlFeatures, CommandShortcut) {
    // Reduces each message to its key code and direction, after checking that it is a key event
    // with no position or text.
    auto keys = [](const std::vector<Control>& messages) {
        std::vector<std::pair<std::uint16_t, bool>> result;
        for (const auto& message : messages) {
            EXPECT_EQ(message.kind, Kind::key);
            EXPECT_EQ(message.x, 0);
            EXPECT_EQ(message.y, 0);
            EXPECT_TRUE(message.text.empty());
            message.validate();
            result.emplace_back(message.code, message.down);
        }
        return result;
    };
    using Keys = std::vector<std::pair<std::uint16_t, bool>>;
    // With nothing held, 55 goes down before the key and comes up after it, so it encloses the
    // press.
    EXPECT_EQ(keys(Control::commandShortcut(8, {})), (Keys{{55, true}, {8, true}, {8, false}, {55, false}}));
    // When 55 or 54 is already held, the shortcut neither presses nor releases 55, so it does not
    // let go of a key that is still down.
    EXPECT_EQ(keys(Control::commandShortcut(8, {55})), (Keys{{8, true}, {8, false}}));
    EXPECT_EQ(keys(Control::commandShortcut(8, {54, 12})), (Keys{{8, true}, {8, false}}));
    // Nothing is sent when the key is itself 55 or 54, or when it is already held, as 8 is in the
    // last case.
    EXPECT_TRUE(Control::commandShortcut(55, {}).empty());
    EXPECT_TRUE(Control::commandShortcut(54, {}).empty());
    EXPECT_TRUE(Control::commandShortcut(8, {8}).empty());
}

}  // namespace
}  // namespace kavri
