import QtQuick

// A push button of the alerts and confirmations.
KavriButton {
    id: button
    property string title
    property bool destructive: false
    accessibleName: title
    implicitHeight: 28
    implicitWidth: caption.implicitWidth + 28
    Rectangle {
        width: button.width
        height: button.height
        radius: 7
        color: button.pressed ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.14)
        Text {
            id: caption
            anchors.centerIn: parent
            text: button.title
            color: button.destructive ? "#ff6961" : "white"
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }
}
