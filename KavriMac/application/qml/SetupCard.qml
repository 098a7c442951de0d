import QtQuick
import QtQuick.Layouts

// The three steps (mesh sign-in, screen recording, Accessibility), the account-switch link and
// the two options; every press goes to the model.
ColumnLayout {
    id: card
    signal signOutRequested()
    spacing: 10

    SetupRow {
        objectName: "signInRow"
        Layout.fillWidth: true
        title: "Tailscale"
        subtitle: host.signedInForUI ? kavri.l("로그인됨 · 내 기기 관리")
                : host.loginRequestPending ? kavri.l("로그인 준비 중…")
                : !host.hasAuthURL ? kavri.l("로그인이 필요합니다")
                : kavri.l("로그인 필요 · 눌러 계정 선택")
        symbol: "point.3.connected.trianglepath.dotted"
        done: host.signedInForUI
        onClicked: host.signIn()
    }
    RowLayout {
        objectName: "signOutRow"
        visible: host.signedInForUI
        Layout.fillWidth: true
        Layout.rightMargin: 8
        Item { Layout.fillWidth: true }
        KavriButton {
            objectName: "signOutLink"
            accessibleName: signOutText.text
            Text {
                id: signOutText
                text: kavri.l("로그아웃 및 계정 전환…")
                color: Qt.rgba(1, 1, 1, 0.72)
                font.pixelSize: 10
            }
            onClicked: card.signOutRequested()
        }
    }
    SetupRow {
        objectName: "screenRecordingRow"
        Layout.fillWidth: true
        title: kavri.l("화면 녹화")
        subtitle: host.screenAllowed ? kavri.l("허용됨 · 화면 녹화 설정 열기") : kavri.l("Mac 화면을 iPad에 보여주세요")
        symbol: "rectangle.inset.filled.on.rectangle"
        done: host.screenAllowed
        onClicked: host.permission(false)
    }
    AutoLaunchToggle {
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
    }
    KavriToggle {
        objectName: "virtualDesktopToggle"
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        checked: host.useVirtualIPadDesktop
        accessibleName: kavri.l("자동 가상 데스크톱")
        onToggled: value => host.useVirtualIPadDesktop = value
        label: ColumnLayout {
            spacing: 3
            Text {
                text: kavri.l("자동 가상 데스크톱")
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Text {
                text: kavri.l("기기 화면 크기의 별도 데스크톱을 만듭니다. 기기에서 확장·단독 모드를 직접 선택할 수 있습니다.")
                color: Qt.rgba(1, 1, 1, 0.58)
                font.pixelSize: 11
                wrapMode: Text.WordWrap
                Layout.maximumWidth: card.width - 90
            }
        }
    }
    SetupRow {
        objectName: "accessibilityRow"
        Layout.fillWidth: true
        title: kavri.l("키보드 · 트랙패드")
        subtitle: host.inputAllowed ? kavri.l("허용됨 · 손쉬운 사용 설정 열기") : kavri.l("iPad에서 이 Mac을 조작하세요")
        symbol: "keyboard"
        done: host.inputAllowed
        onClicked: host.permission(true)
    }
}
