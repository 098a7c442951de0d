import QtQuick
import Kavri

// A button's label as the style lays it out: the callout text at semibold weight, inset on
// both sides, at least 44 points high, centred. The text takes its button chrome's foreground.
Item {
    id: buttonLabel
    property alias text: caption.text
    // The foreground of the chrome it sits in (its parent is the button's label frame).
    readonly property color foreground: parent && parent.foreground !== undefined ? parent.foreground : "white"

    implicitWidth: caption.implicitWidth + 2 * KavriButtonSurface.labelInset
    implicitHeight: Math.max(44, caption.implicitHeight)
    width: implicitWidth
    height: implicitHeight

    Text {
        id: caption
        anchors.centerIn: parent
        color: buttonLabel.foreground
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
}
