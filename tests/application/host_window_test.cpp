// The window over the real model and its services on the simulated Mac and tailnet: tiles
// clicked by name do what the user expects of the system.
#include "KavriMac/application/program/host_model_binding.hpp"
#include "tests/app/host_model_fixture.hpp"
#include "tests/application/qt_view_fixture.hpp"

namespace kavri {
namespace {

class HostWindowTest : public testing::HostModelTest {
protected:
    void TearDown() override {
        views.close();
        binding.reset();
        HostModelTest::TearDown();
    }

    void showWindow() {
        makeModel();
        binding = std::make_unique<HostModelBinding>(model);
        views.show(*binding);
    }
    // A click, then the model's queues settle.
    void click(const std::string& name) {
        views.click(name);
        drive();
        views.advance(0);
    }
    std::vector<std::string> opened() const { return SimulatedWorkspace::shared().openedURLs(); }

    testing::TestBundle bundle;
    std::unique_ptr<HostModelBinding> binding;
    testing::ViewHarness views{bundle.bundle()};
};

TEST_F(HostWindowTest, PermissionTileAsksOnlyWhileNotGrantedAndAlwaysOpensItsPane) {
    screen().setScreenCaptureAllowed(false);
    SimulatedEvents::shared().setTrusted(false);
    showWindow();
    const std::string screenPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    const std::string inputPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

    click("screenRecordingRow");
    EXPECT_EQ(screen().screenCaptureRequests(), 1);
    EXPECT_EQ(opened(), std::vector<std::string>{screenPane});
    click("accessibilityRow");
    EXPECT_EQ(SimulatedEvents::shared().trustPrompts(), 1);
    EXPECT_EQ(opened(), (std::vector<std::string>{screenPane, inputPane}));

    // The user turns both on in the panes; the model's tick shows it.
    screen().setScreenCaptureAllowed(true);
    SimulatedEvents::shared().setTrusted(true);
    advance(2);
    views.advance(0);
    EXPECT_EQ(views.find("screenRecordingRowState")->property("state").toString(), "done");
    EXPECT_EQ(views.text("screenRecordingRowSubtitle"), "허용됨 · 화면 녹화 설정 열기");
    EXPECT_EQ(views.text("accessibilityRowSubtitle"), "허용됨 · 손쉬운 사용 설정 열기");
    click("screenRecordingRow");
    click("accessibilityRow");
    EXPECT_EQ(screen().screenCaptureRequests(), 1) << "a granted permission is not asked for again";
    EXPECT_EQ(SimulatedEvents::shared().trustPrompts(), 1);
    EXPECT_EQ(opened(), (std::vector<std::string>{screenPane, inputPane, screenPane, inputPane}));
}

TEST_F(HostWindowTest, SignInRowLeadsFromTheAddressToTheSignedInMac) {
    showWindow();
    advance(0.5);
    views.advance(0);
    EXPECT_EQ(views.text("signInRowSubtitle"), "로그인이 필요합니다");
    click("signInRow");
    // The node answers at once here: the address is there before the request completes.
    EXPECT_EQ(views.text("signInRowSubtitle"), "로그인 필요 · 눌러 계정 선택");
    ASSERT_TRUE(model->authURL());
    click("signInRow");
    ASSERT_EQ(opened(), std::vector<std::string>{*model->authURL()}) << "the address opens in the browser";
    plane->completeLogin(opened().back(), loginName, false);
    advance(2);
    views.advance(0);
    EXPECT_EQ(views.text("signInRowSubtitle"), "로그인됨 · 내 기기 관리");
    EXPECT_TRUE(views.shown("signOutLink"));
    EXPECT_EQ(views.find("signInRowState")->property("state").toString(), "done");
    // The link appears where it belongs, right-aligned under the tile, as the window draws it.
    const QRect drawn = views.drawnRect("signOutLink");
    const QRectF card = views.sceneRect("setupCard");
    EXPECT_GE(drawn.top(), views.sceneRect("signInRow").bottom());
    EXPECT_LE(drawn.bottom(), views.sceneRect("screenRecordingRow").top());
    EXPECT_GT(drawn.left(), card.center().x());
    EXPECT_NEAR(views.sceneRect("signOutLink").right(), card.right() - 8, 0.5);
}

TEST_F(HostWindowTest, StatusBlockFollowsHostingAndQuitTerminatesOnce) {
    storeRecord();
    showWindow();
    signInNode();
    advance(2);
    views.advance(0);
    ASSERT_TRUE(model->running());
    EXPECT_EQ(views.text("statusLine"), "연결 준비 완료");
    click("reconnectButton");
    EXPECT_TRUE(model->running()) << "retry starts hosting again at once";
    binding->quit();
    drive();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(model->running());
    views.advance(0);
    EXPECT_EQ(views.text("statusLine"), "처음 한 번의 준비");
}

}  // namespace
}  // namespace kavri
