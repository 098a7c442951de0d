import QtQuick
import QtQuick.Layouts

// One section of a list: an optional header and rows in a rounded group.
ColumnLayout {
    id: section
    property string header
    default property alias rows: group.data
    Layout.fillWidth: true
    Layout.leftMargin: 18
    Layout.rightMargin: 18
    spacing: 6
    Text {
        visible: section.header.length > 0
        text: section.header
        color: Qt.rgba(1, 1, 1, 0.55)
        font.pixelSize: 11
        font.weight: Font.DemiBold
        Layout.leftMargin: 10
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: group.implicitHeight + 16
        radius: 9
        color: Qt.rgba(1, 1, 1, 0.06)
        ColumnLayout {
            id: group
            x: 12
            y: 8
            width: parent.width - 24
            spacing: 10
        }
    }
}
