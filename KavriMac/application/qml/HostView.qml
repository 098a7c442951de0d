import QtQuick
import QtQuick.Layouts

// The window's content: the brand, the hosting state, the setup card, the footer and the
// Advanced section over a dark, softly lit background, with the window's three pop-ups. It
// keeps only its three presentation flags; everything else is the model's.
Item {
    id: view
    objectName: "hostView"

    property bool advanced: false
    property bool showingAbout: false
    property bool confirmingTailscaleLogout: false

    readonly property string statusState: host.connected ? "connected" : host.running ? "running" : "setup"

    implicitWidth: 600
    implicitHeight: content.implicitHeight

    Canvas {
        id: gradient
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            var fill = ctx.createLinearGradient(0, 0, width, height)
            fill.addColorStop(0, Qt.rgba(0.045, 0.065, 0.15, 1))
            fill.addColorStop(1, Qt.rgba(0.13, 0.11, 0.22, 1))
            ctx.fillStyle = fill
            ctx.fillRect(0, 0, width, height)
        }
    }
    Image {
        objectName: "backdrop"
        anchors.fill: parent
        source: width > 0 && height > 0 ? "image://kavri/backdrop/" + Math.round(width) + "x" + Math.round(height) : ""
        sourceSize.width: Math.round(width)
        sourceSize.height: Math.round(height)
        opacity: 0.22
        clip: true
        cache: false
        Accessible.ignored: true
    }

    PopIn {
        id: content
        anchors.centerIn: parent
        width: Math.min(680, view.width)
        implicitHeight: column.implicitHeight + 68

        ColumnLayout {
            id: column
            x: 34
            y: 34
            width: content.width - 68
            spacing: 26

            // Header
            RowLayout {
                spacing: 16
                Layout.fillWidth: true
                KavriMark { size: 64; objectName: "headerMark" }
                ColumnLayout {
                    spacing: 5
                    Text {
                        text: kavri.l("카브리")
                        color: "white"
                        font.family: "NanumSquareRound"
                        font.pixelSize: 30
                        font.weight: Font.DemiBold
                    }
                    Text {
                        text: kavri.l("iPad와 iPhone에서 쓰는 이 Mac.")
                        color: Qt.rgba(1, 1, 1, 0.64)
                        font.pixelSize: 11
                    }
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: badge.implicitWidth + 26
                    implicitHeight: badge.implicitHeight + 16
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.06)
                    Text {
                        id: badge
                        anchors.centerIn: parent
                        // Looked up by the toolkit's own text lookup, not through L.
                        text: qsTr("MAC")
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.family: "NanumSquareRound"
                        font.pixelSize: 10
                        font.weight: Font.Bold
                        font.letterSpacing: 2
                    }
                }
            }

            // Status block
            ColumnLayout {
                id: statusBlock
                objectName: "statusBlock"
                property string statusState: view.statusState
                spacing: 11
                Layout.topMargin: 3
                Layout.bottomMargin: 3
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Rectangle {
                        objectName: "statusDot"
                        width: 7
                        height: 7
                        radius: 3.5
                        color: host.connected ? "#66d4cf" : host.running ? "#5ac8f5" : "#ff9f0a"
                    }
                    Text {
                        objectName: "statusLine"
                        text: host.connected ? kavri.l("연결됨") : host.running ? kavri.l("연결 준비 완료") : kavri.l("처음 한 번의 준비")
                        color: Qt.rgba(1, 1, 1, 0.68)
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                }
                Text {
                    objectName: "statusTitle"
                    text: host.connected ? kavri.l("Mac이 iPad로 이어집니다.")
                                         : host.running ? kavri.l("iPad에서 카브리를 열어주세요.")
                                                        : kavri.l("세 가지만 확인하면 됩니다.")
                    color: "white"
                    font.pixelSize: 22
                    font.weight: Font.Medium
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "statusSubtitle"
                    text: host.connected ? kavri.l("이 Mac에서도 그대로 작업할 수 있어요.")
                                         : kavri.l("같은 Tailscale 계정으로 자동 연결됩니다.")
                    color: Qt.rgba(1, 1, 1, 0.58)
                    font.pixelSize: 11
                }
                Text {
                    objectName: "hostDevicesSummary"
                    visible: host.hasDevicesSummary
                    text: host.devicesSummary
                    color: "#66d4cf"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    Accessible.name: text
                }
            }

            SetupCard {
                id: setup
                objectName: "setupCard"
                Layout.fillWidth: true
                onSignOutRequested: view.confirmingTailscaleLogout = true
            }

            // Footer
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                SymbolImage { name: "lock.shield"; pointSize: 12; tint: Qt.rgba(1, 1, 1, 0.48) }
                Text {
                    text: kavri.l("나의 기기 사이, 암호화된 연결")
                    color: Qt.rgba(1, 1, 1, 0.48)
                    font.pixelSize: 10
                }
                Item { Layout.fillWidth: true }
                KavriButton {
                    objectName: "aboutButton"
                    accessibleName: aboutText.text
                    Text {
                        id: aboutText
                        text: kavri.l("앱 정보")
                        color: Qt.rgba(1, 1, 1, 0.84)
                        font.pixelSize: 10
                    }
                    onClicked: view.showingAbout = true
                }
                KavriButton {
                    objectName: "reconnectButton"
                    accessibleName: reconnectText.text
                    toolTip: kavri.l("연결을 다시 준비합니다")
                    Row {
                        spacing: 3
                        SymbolImage {
                            name: "arrow.clockwise"
                            pointSize: 10
                            tint: Qt.rgba(1, 1, 1, 0.84)
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            id: reconnectText
                            text: kavri.l("다시 연결")
                            color: Qt.rgba(1, 1, 1, 0.84)
                            font.pixelSize: 10
                        }
                    }
                    onClicked: host.retry()
                }
            }

            // Advanced
            DisclosureGroup {
                objectName: "advancedGroup"
                Layout.fillWidth: true
                title: kavri.l("고급")
                expanded: view.advanced
                onToggled: value => view.advanced = value
                ColumnLayout {
                    width: parent.width
                    y: 10
                    spacing: 8
                    Text {
                        text: kavri.l("60Hz 이상 · Mac 모니터 설정 유지")
                        color: Qt.rgba(1, 1, 1, 0.48)
                        font.pixelSize: 10
                    }
                    TextEdit {
                        objectName: "advancedStatus"
                        text: host.status
                        readOnly: true
                        selectByMouse: true
                        color: Qt.rgba(1, 1, 1, 0.48)
                        font.pixelSize: 10
                    }
                    TextEdit {
                        objectName: "advancedNote"
                        visible: host.note.length > 0
                        text: host.note
                        readOnly: true
                        selectByMouse: true
                        color: "#ff9f0a"
                        font.pixelSize: 10
                        wrapMode: TextEdit.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    ConfirmationDialog {
        id: logoutConfirmation
        objectName: "logoutConfirmation"
        title: kavri.l("Tailscale에서 로그아웃할까요?")
        message: kavri.l("이 Mac을 현재 Tailnet에서 로그아웃합니다. 다시 로그인하면 다른 Tailscale 계정으로 연결할 수 있습니다.")
        destructiveTitle: kavri.l("로그아웃 및 계정 전환")
        cancelTitle: kavri.l("취소")
        onConfirmed: host.logoutFromTailnet()
        onClosed: view.confirmingTailscaleLogout = false
    }
    onConfirmingTailscaleLogoutChanged: confirmingTailscaleLogout ? logoutConfirmation.open() : logoutConfirmation.close()

    AlertDialog {
        id: logoutFailed
        objectName: "logoutFailedAlert"
        title: kavri.l("Tailscale 로그아웃 실패")
        message: host.hasAccountError ? host.accountError : kavri.l("다시 시도해 주세요.")
        buttonTitle: kavri.l("확인")
        onClosed: host.clearAccountError()
    }
    function showAccountError() {
        if (host.hasAccountError && !logoutFailed.opened && !logoutFailed.visible) logoutFailed.open()
    }
    Connections {
        target: host
        function onChanged() { view.showAccountError() }
    }

    AboutSheet {
        id: aboutSheet
        objectName: "aboutSheet"
        onClosed: view.showingAbout = false
    }
    onShowingAboutChanged: showingAbout ? aboutSheet.open() : aboutSheet.close()

    Component.onCompleted: showAccountError()
}
