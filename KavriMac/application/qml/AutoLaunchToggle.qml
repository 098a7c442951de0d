import QtQuick
import QtQuick.Layouts

// The two login-item options of the controller, behind the model.
ColumnLayout {
    id: options
    spacing: 10

    component OptionLabel: ColumnLayout {
        property string title
        property string explanation
        spacing: 3
        Text {
            text: parent.title
            color: "white"
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        Text {
            text: parent.explanation
            color: Qt.rgba(1, 1, 1, 0.58)
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            Layout.maximumWidth: options.width - 70
        }
    }

    KavriToggle {
        objectName: "openAtLoginToggle"
        Layout.fillWidth: true
        checked: host.openAtLogin
        accessibleName: kavri.l("로그인할 때 카브리 열기")
        onToggled: value => host.setOpenAtLogin(value)
        label: OptionLabel {
            title: kavri.l("로그인할 때 카브리 열기")
            explanation: host.hasAutoLaunchProblem ? host.autoLaunchProblem
                                                   : kavri.l("오류로 꺼지면 다시 엽니다. 직접 종료하면 열지 않습니다.")
        }
    }
    KavriToggle {
        objectName: "standbyToggle"
        Layout.fillWidth: true
        checked: host.standby
        accessibleName: kavri.l("꺼져 있어도 iPhone과 iPad에서 켜기")
        onToggled: value => host.setStandby(value)
        label: OptionLabel {
            title: kavri.l("꺼져 있어도 iPhone과 iPad에서 켜기")
            explanation: kavri.l("Mac이 깨어 있을 때만 됩니다. 잠자기 중이거나 전원이 꺼진 Mac은 켤 수 없습니다.")
        }
    }
    Component.onCompleted: host.refreshAutoLaunch()
}
