import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An alert with a title, a message and one button that only closes it.
Popup {
    id: alert
    property string title
    property string message
    property string buttonTitle

    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    width: 300
    padding: 20
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: "#2b2b31"; radius: 12; border.color: Qt.rgba(1, 1, 1, 0.12); border.width: 0.5 }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    contentItem: ColumnLayout {
        spacing: 12
        KavriMark { size: 48; Layout.alignment: Qt.AlignHCenter }
        Text {
            objectName: alert.objectName + "Title"
            text: alert.title
            color: "white"
            font.pixelSize: 13
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Text {
            objectName: alert.objectName + "Message"
            text: alert.message
            color: Qt.rgba(1, 1, 1, 0.8)
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        DialogButton {
            objectName: alert.objectName + "Button"
            Layout.fillWidth: true
            title: alert.buttonTitle
            onClicked: alert.close()
        }
    }
}
