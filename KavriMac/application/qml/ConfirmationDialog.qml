import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A confirmation with a title, a message, a destructive button and a cancel button. Either
// button, or dismissal, closes it; only the destructive one calls `confirmed`.
Popup {
    id: dialog
    property string title
    property string message
    property string destructiveTitle
    property string cancelTitle
    signal confirmed()

    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    width: 340
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: "#2b2b31"; radius: 12; border.color: Qt.rgba(1, 1, 1, 0.12); border.width: 0.5 }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    contentItem: ColumnLayout {
        spacing: 12
        KavriMark { size: 48; Layout.alignment: Qt.AlignHCenter }
        Text {
            text: dialog.title
            color: "white"
            font.pixelSize: 13
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Text {
            text: dialog.message
            color: Qt.rgba(1, 1, 1, 0.8)
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        DialogButton {
            objectName: dialog.objectName + "Destructive"
            Layout.fillWidth: true
            title: dialog.destructiveTitle
            destructive: true
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
        DialogButton {
            objectName: dialog.objectName + "Cancel"
            Layout.fillWidth: true
            title: dialog.cancelTitle
            onClicked: dialog.close()
        }
    }
}
