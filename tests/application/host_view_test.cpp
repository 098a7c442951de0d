// The main window offscreen: items found by name and clicked as a user would.
#include "tests/application/qt_view_fixture.hpp"

#include <QColor>

namespace kavri {
namespace {

using testing::ViewTest;

// A state with sign-in and both permissions done. `connected` is left at its default.
HostViewState signedIn() {
    HostViewState state;
    state.status = "연결 대기 중";
    state.networkState = "Running";
    state.signedInForUI = true;
    state.running = true;
    state.screenAllowed = true;
    state.inputAllowed = true;
    return state;
}

// The last row is the one that proves the order: with `running` false, a connected state still
// gives the same texts and dot as the row before it.
TEST_F(ViewTest, StatusBlockShowsEachStateAndConnectedWins) {
    show();
    struct Row {
        const char* name;
        bool connected, running;
        const char* line;
        const char* title;
        const char* subtitle;
        QColor dot;
    };
    const Row rows[] = {
        {"neither", false, false, "처음 한 번의 준비", "세 가지만 확인하면 됩니다.", "같은 Tailscale 계정으로 자동 연결됩니다.", QColor("#ff9f0a")},
        {"running", false, true, "연결 준비 완료", "iPad에서 카브리를 열어주세요.", "같은 Tailscale 계정으로 자동 연결됩니다.", QColor("#5ac8f5")},
        {"connected", true, true, "연결됨", "Mac이 iPad로 이어집니다.", "이 Mac에서도 그대로 작업할 수 있어요.", QColor("#66d4cf")},
        {"connected, not running", true, false, "연결됨", "Mac이 iPad로 이어집니다.", "이 Mac에서도 그대로 작업할 수 있어요.", QColor("#66d4cf")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto state = port.current;
        state.connected = row.connected;
        state.running = row.running;
        publish(state);
        EXPECT_EQ(text("statusLine"), row.line);
        EXPECT_EQ(text("statusTitle"), row.title);
        EXPECT_EQ(text("statusSubtitle"), row.subtitle);
        EXPECT_EQ(find("statusDot")->property("color").value<QColor>(), row.dot);
    }
}

TEST_F(ViewTest, DevicesSummaryShowsOnlyWithASummary) {
    show();
    // Counts visible children; going from 3 to 4 once a summary is published shows that the block
    // grows by exactly one item.
    auto visibleChildren = [&] {
        int count = 0;
        for (auto* child : item("statusBlock")->childItems()) count += child->isVisible();
        return count;
    };
    EXPECT_FALSE(shown("hostDevicesSummary"));
    EXPECT_EQ(visibleChildren(), 3);
    auto state = port.current;
    state.connected = true;
    state.devicesSummary = "iPad · 화면, iPhone · 트랙패드";
    publish(state);
    EXPECT_TRUE(shown("hostDevicesSummary"));
    EXPECT_EQ(text("hostDevicesSummary"), "iPad · 화면, iPhone · 트랙패드");
    EXPECT_EQ(find("hostDevicesSummary")->property("color").value<QColor>(), QColor("#66d4cf"));
    EXPECT_EQ(visibleChildren(), 4);
    // `connected` stays true, so it is the missing summary that hides the line, not a lost
    // connection.
    state.devicesSummary.reset();
    publish(state);
    EXPECT_FALSE(shown("hostDevicesSummary"));
}

TEST_F(ViewTest, AboutSheetOpensAndClosesWithDone) {
    show();
    click("advancedGroupHeader");
    ASSERT_TRUE(shown("advancedStatus"));
    EXPECT_FALSE(find("aboutSheet")->property("visible").toBool());
    click("aboutButton");
    EXPECT_TRUE(find("aboutSheet")->property("visible").toBool());
    EXPECT_EQ(item("aboutSheet") ? 0 : 1, 1);  // a pop-up, not an item of the window
    EXPECT_EQ(find("aboutSheet")->property("width").toDouble(), 580);
    EXPECT_EQ(find("aboutSheet")->property("height").toDouble(), 620);
    EXPECT_EQ(text("aboutTitle"), "앱 정보 및 개인정보");
    click("aboutDone");
    EXPECT_FALSE(find("aboutSheet")->property("visible").toBool());
    // The view's flag has to fall together with the sheet; the second opening below checks that
    // the pair is ready for use again.
    EXPECT_FALSE(find("hostView")->property("showingAbout").toBool());
    EXPECT_TRUE(shown("advancedStatus")) << "the Advanced section keeps its state";
    // It opens again after closing.
    click("aboutButton");
    EXPECT_TRUE(find("aboutSheet")->property("visible").toBool());
    // Opening, closing and opening again may ask the port for one refresh at most; any other call,
    // or a second refresh, fails.
    EXPECT_TRUE(port.calls.empty() || port.calls == std::vector<std::string>{"refreshAutoLaunch"});
}

TEST_F(ViewTest, SignOutConfirmationCancelCallsNothingAndTheDestructiveButtonCallsOnce) {
    // Set before show(), so the window starts out signed in and the link is there from the
    // beginning.
    port.current = signedIn();
    show();
    ASSERT_TRUE(shown("signOutLink"));
    // Drops the calls made while the window came up, so that the lists compared below hold the
    // clicks' calls alone.
    port.calls.clear();
    click("signOutLink");
    EXPECT_TRUE(find("logoutConfirmation")->property("visible").toBool());
    EXPECT_TRUE(find("hostView")->property("confirmingTailscaleLogout").toBool());
    click("logoutConfirmationCancel");
    EXPECT_FALSE(find("logoutConfirmation")->property("visible").toBool());
    EXPECT_FALSE(find("hostView")->property("confirmingTailscaleLogout").toBool());
    EXPECT_TRUE(port.calls.empty());

    click("signOutLink");
    click("logoutConfirmationDestructive");
    EXPECT_FALSE(find("logoutConfirmation")->property("visible").toBool());
    // Comparing the whole list checks at once that the logout was called a single time and that
    // nothing else was called.
    EXPECT_EQ(port.calls, std::vector<std::string>{"logoutFromTailnet"});
}

// Compares where the link is laid out with where it is drawn, after each change in one open
// window, since a correct layout alone does not prove that the pixels followed.
TEST_F(ViewTest, SignOutLinkIsDrawnRightAlignedBetweenTheFirstTwoTilesAfterEachChange) {
    show();
    // Only the sign-in changes, as when the node comes up signed in while the window is open.
    HostViewState signedOut;
    signedOut.networkState = "NeedsLogin";
    signedOut.authURL = "https://login.tailnet.kavri.test/a/1";
    auto running = signedOut;
    running.networkState = "Running";
    running.signedInForUI = true;
    // The network still says Running here while signedInForUI is false, so the link must follow
    // signedInForUI and not the network state.
    auto switching = running;
    switching.signedInForUI = false;
    switching.switchingAccount = true;
    struct Step {
        const char* name;
        HostViewState state;
    };
    const Step steps[] = {
        {"signed out", signedOut},     {"sign-in completes", running}, {"account switch", switching},
        {"signed in again", running}, {"signed out again", signedOut}, {"and in once more", running},
        {"everything allowed", signedIn()},
    };
    // The order matters: the steps share one window, and `running` comes three times after a step
    // without the link, so a place left over from an earlier layout would show up as a mismatch.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        publish(step.state);
        advance(1);
        const QRect drawn = drawnRect("signOutLink");
        if (!step.state.signedInForUI) {
            EXPECT_FALSE(shown("signOutLink"));
            EXPECT_TRUE(drawn.isEmpty()) << "drawn at " << drawn.x() << "," << drawn.y();
            continue;
        }
        ASSERT_TRUE(shown("signOutLink"));
        const QRectF link = sceneRect("signOutLink");
        const QRectF card = sceneRect("setupCard");
        const QRectF above = sceneRect("signInRow");
        const QRectF below = sceneRect("screenRecordingRow");
        EXPECT_NEAR(link.right(), card.right() - 8, 0.5) << "right-aligned with a margin of 8";
        ASSERT_FALSE(drawn.isEmpty());
        // The drawn rectangle is in whole pixels while the layout can fall between them, so one
        // pixel of slack is given on each side.
        EXPECT_TRUE(link.adjusted(-1, -1, 1, 1).contains(QRectF(drawn)))
            << "drawn at " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height() << ", laid out at "
            << link.x() << "," << link.y();
        EXPECT_GE(drawn.top(), above.bottom()) << "below the Tailscale tile";
        // For a QRect, bottom() is the last row of pixels, top + height - 1; for the QRectF of a
        // tile it is the true edge, top + height.
        EXPECT_LE(drawn.bottom(), below.top()) << "above the screen-recording tile";
        EXPECT_GT(drawn.left(), card.center().x()) << "on the trailing side";
    }
}

// The error text alone opens the alert. OK closes it and asks the port to clear the error, and it
// must stay closed when the model next changes.
TEST_F(ViewTest, SignOutFailureAlertShowsTheTextAndClearsItOnOK) {
    show();
    auto state = port.current;
    state.accountError = "다시 시도해 주세요.";
    publish(state);
    EXPECT_TRUE(find("logoutFailedAlert")->property("visible").toBool());
    EXPECT_EQ(text("logoutFailedAlertTitle"), "Tailscale 로그아웃 실패");
    EXPECT_EQ(text("logoutFailedAlertMessage"), "다시 시도해 주세요.");
    port.calls.clear();
    click("logoutFailedAlertButton");
    EXPECT_FALSE(find("logoutFailedAlert")->property("visible").toBool());
    EXPECT_EQ(port.calls, std::vector<std::string>{"clearAccountError"});
    // Another change of the model does not bring it back.
    state.accountError.reset();
    state.note = "x";
    publish(state);
    EXPECT_FALSE(find("logoutFailedAlert")->property("visible").toBool());
}

TEST_F(ViewTest, SetupRowsCallTheirActionsAndShowTheirState) {
    show();
    struct Row {
        const char* item;
        const char* call;
    };
    // permission's argument tells the two permission rows apart: false comes from screen
    // recording, true from accessibility. Calls are cleared before each click, so a row must make
    // its own call and no other.
    for (const auto& row : {Row{"signInRow", "signIn"}, Row{"screenRecordingRow", "permission(false)"},
                            Row{"accessibilityRow", "permission(true)"}, Row{"reconnectButton", "retry"},
                            Row{"openAtLoginToggle", "openAtLogin(true)"}, Row{"standbyToggle", "standby(true)"},
                            Row{"virtualDesktopToggle", "useVirtualIPadDesktop(false)"}}) {
        SCOPED_TRACE(row.item);
        port.calls.clear();
        click(row.item);
        EXPECT_EQ(port.calls, std::vector<std::string>{row.call});
    }
    // With its permission still to do, the screen recording row shows a mark in place of its
    // symbol; accessibility shows its symbol and the sign-in row has no mark.
    EXPECT_EQ(find("screenRecordingRowState")->property("state").toString(), "todo");
    EXPECT_TRUE(shown("screenRecordingRowMark"));
    EXPECT_FALSE(shown("screenRecordingRowSymbol"));
    EXPECT_TRUE(shown("accessibilityRowSymbol"));
    EXPECT_FALSE(shown("signInRowMark"));
    EXPECT_EQ(find("screenRecordingRow")->property("accessibleName").toString().toStdString(),
              "화면 녹화, Mac 화면을 iPad에 보여주세요");
    publish(signedIn());
    for (const char* row : {"signInRow", "screenRecordingRow", "accessibilityRow"}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(find(std::string(row) + "State")->property("state").toString(), "done");
    }
    port.calls.clear();
    click("screenRecordingRow");
    EXPECT_EQ(port.calls, std::vector<std::string>{"permission(false)"}) << "a granted row stays pressable";
}

TEST_F(ViewTest, SignInRowSubtitleTakesTheFirstThatApplies) {
    show();
    struct Row {
        const char* name;
        bool signedIn, pending, address;
        const char* subtitle;
    };
    // Ordered by priority: the first row has all three flags set and still reads as signed in, and
    // in the second a pending request wins over an address.
    const Row rows[] = {
        {"signed in", true, true, true, "로그인됨 · 내 기기 관리"},
        {"request outstanding", false, true, true, "로그인 준비 중…"},
        {"no address", false, false, false, "로그인이 필요합니다"},
        {"address", false, false, true, "로그인 필요 · 눌러 계정 선택"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, so an authURL from an earlier one cannot linger; with no
        // address the field keeps its default.
        HostViewState state;
        state.signedInForUI = row.signedIn;
        state.loginRequestPending = row.pending;
        if (row.address) state.authURL = "https://login.tailnet.kavri.test/a/1";
        publish(state);
        EXPECT_EQ(text("signInRowSubtitle"), row.subtitle);
        EXPECT_EQ(shown("signOutLink"), row.signedIn);
        EXPECT_EQ(find("signInRowState")->property("state").toString(), row.signedIn ? "done" : "todo");
    }
}

TEST_F(ViewTest, AdvancedSectionShowsStatusAndOnlyANonEmptyNote) {
    port.current.status = "연결 대기 중";
    show();
    EXPECT_FALSE(shown("advancedStatus"));
    click("advancedGroupHeader");
    EXPECT_TRUE(shown("advancedStatus"));
    EXPECT_EQ(text("advancedStatus"), "연결 대기 중");
    // The section is open here, so it is the empty note that hides the line and not the closed
    // group.
    EXPECT_FALSE(shown("advancedNote"));
    auto state = port.current;
    state.note = "연결을 준비하지 못했어요. 다시 시도해 주세요.";
    publish(state);
    EXPECT_TRUE(shown("advancedNote"));
    EXPECT_EQ(text("advancedNote"), state.note);
    EXPECT_EQ(find("advancedNote")->property("color").value<QColor>(), QColor("#ff9f0a"));
    click("advancedGroupHeader");
    EXPECT_FALSE(shown("advancedStatus"));
}

TEST_F(ViewTest, NoticesListTheFileInOrderOrSayTheyCouldNotLoad) {
    struct Row {
        const char* name;
        const char* file;
        std::vector<std::string> rows;
    };
    // One bad record empties the whole list: in the second case the first record has no text, and
    // the good one after it is dropped too. A missing file gives the same empty result.
    const Row rows[] = {
        {"two records",
         R"([{"id":"b","name":"Beta","version":"","text":"B"},{"id":"a","name":"Alpha","version":"1.2","text":"A"}])",
         {"notice-b", "notice-a"}},
        {"a record without text", R"([{"id":"b","name":"Beta","version":""},{"id":"a","name":"A","version":"1","text":"A"}])", {}},
        {"no file", nullptr, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A bundle for this row alone, so the file of an earlier row cannot be found when `file`
        // is null.
        testing::TestBundle files;
        if (row.file) files.writeResource("ThirdPartyNotices.json", row.file);
        AppContent content(files.bundle(), 15);
        const auto notices = content.notices();
        // Has to stop the test on a mismatch, because the loop below indexes `notices` by the
        // expected count.
        ASSERT_EQ(notices.size(), row.rows.size());
        for (std::size_t index = 0; index < row.rows.size(); ++index)
            EXPECT_EQ("notice-" + notices[static_cast<qsizetype>(index)].toMap()["id"].toString().toStdString(), row.rows[index]);
    }

    // The file is put in place before show() so the window has it to list. Its first record sorts
    // after the second by name, which is what lets the position check below tell file order from
    // sorted order.
    bundle.writeResource("ThirdPartyNotices.json", rows[0].file);
    show();
    click("aboutButton");
    click("openSourceLink");
    EXPECT_EQ(text("aboutTitle"), "오픈 소스 사용권");
    EXPECT_FALSE(shown("noticesMissing"));
    ASSERT_NE(find("notice-b"), nullptr);
    ASSERT_TRUE(shown("notice-b"));
    EXPECT_LT(item("notice-b")->mapToScene({0, 0}).y(), item("notice-a")->mapToScene({0, 0}).y());
    EXPECT_EQ(find("notice-b")->property("detail").toString(), "");
    EXPECT_EQ(find("notice-a")->property("detail").toString(), "1.2");
    click("notice-a");
    EXPECT_EQ(text("aboutTitle"), "Alpha");
    EXPECT_EQ(text("noticeText"), "A");
    // One step back for each level: from the notice to the list, then from the list to the first
    // page.
    click("aboutBack");
    click("aboutBack");
    EXPECT_EQ(text("aboutTitle"), "앱 정보 및 개인정보");
}

TEST_F(ViewTest, NoticesThatCannotLoadShowOneRow) {
    // Valid JSON, but an object where a list is expected, so it is the shape and not the syntax
    // that makes loading fail.
    bundle.writeResource("ThirdPartyNotices.json", "{\"not\": \"an array\"}");
    show();
    click("aboutButton");
    click("openSourceLink");
    EXPECT_TRUE(shown("noticesMissing"));
    EXPECT_EQ(text("noticesMissing"), "사용권 정보를 불러오지 못했습니다.");
}

TEST_F(ViewTest, VersionLineJoinsBothBundleKeys) {
    struct Row {
        const char* name;
        const char* info;
        const char* line;
    };
    // A missing key leaves an empty string and the brackets stay, so with neither key two spaces
    // stand before the (). A build given as the integer 9 counts as missing, so version 2 reads as
    // 2 ().
    const Row rows[] = {
        {"both keys", R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.4</string><key>CFBundleVersion</key><string>77</string></dict></plist>)", "버전 1.4 (77)"},
        {"no build", R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.4</string></dict></plist>)", "버전 1.4 ()"},
        {"a build that is no text", R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>2</string><key>CFBundleVersion</key><integer>9</integer></dict></plist>)", "버전 2 ()"},
        {"neither", nullptr, "버전  ()"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TestBundle files;
        if (row.info) files.writeInfo(row.info);
        AppContent content(files.bundle(), 15);
        EXPECT_EQ(content.l("버전 %@", {content.version()}).toStdString(), row.line);
    }
}

}  // namespace
}  // namespace kavri
