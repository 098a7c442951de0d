import QtQuick
import QtQuick.Layouts

// A link row: opens its address in the user's browser through the model.
KavriButton {
    id: link
    property string title
    property string address
    accessibleName: title
    Layout.fillWidth: true
    implicitHeight: caption.implicitHeight
    onClicked: host.openURL(address)
    Text {
        id: caption
        text: link.title
        color: "#5eb1ff"
        font.pixelSize: 12
    }
}
