import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The About sheet: a navigation stack of the information page, 580 by 620, with "완료" in the
// confirmation place of its toolbar.
Popup {
    id: sheet
    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    width: 580
    height: 620
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: "#1f1f25"; radius: 12; border.color: Qt.rgba(1, 1, 1, 0.12); border.width: 0.5 }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    onOpened: stack.pop(null, StackView.Immediate)

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            KavriButton {
                objectName: "aboutBack"
                visible: stack.depth > 1
                accessibleName: "back"
                onClicked: stack.pop()
                SymbolImage { name: "chevron.right"; pointSize: 13; tint: "white"; rotation: 180 }
            }
            Text {
                objectName: "aboutTitle"
                text: stack.currentItem ? stack.currentItem.title : ""
                color: "white"
                font.pixelSize: 13
                font.weight: Font.Bold
                elide: Text.ElideRight
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
            }
            KavriButton {
                objectName: "aboutDone"
                accessibleName: doneText.text
                Text {
                    id: doneText
                    text: kavri.l("완료")
                    color: "#5eb1ff"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                onClicked: sheet.close()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 0.5; color: Qt.rgba(1, 1, 1, 0.12) }
        StackView {
            id: stack
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            pushEnter: Transition {}
            pushExit: Transition {}
            popEnter: Transition {}
            popExit: Transition {}
            initialItem: AppInformationView {
                onOpenNotices: notices => stack.push(noticesPage, {notices: notices})
            }
        }
    }

    Component {
        id: noticesPage
        OpenSourceNoticesView {
            onOpenNotice: notice => stack.push(noticePage, {notice: notice})
        }
    }
    Component {
        id: noticePage
        NoticePage {}
    }
}
