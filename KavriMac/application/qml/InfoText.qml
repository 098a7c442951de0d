import QtQuick
import QtQuick.Layouts

Text {
    property bool secondary: false
    Layout.fillWidth: true
    wrapMode: Text.WordWrap
    color: secondary ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(1, 1, 1, 0.92)
    font.pixelSize: secondary ? 10 : 12
}
