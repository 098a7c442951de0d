import QtQuick
import QtQuick.Layouts

// A row that leads to another page of the navigation stack.
KavriButton {
    id: row
    property string title
    property string detail
    accessibleName: title
    Layout.fillWidth: true
    implicitHeight: Math.max(texts.implicitHeight, 18)
    RowLayout {
        width: row.width
        ColumnLayout {
            id: texts
            spacing: 2
            Text {
                text: row.title
                color: Qt.rgba(1, 1, 1, 0.92)
                font.pixelSize: 12
            }
            Text {
                visible: row.detail.length > 0
                text: row.detail
                color: Qt.rgba(1, 1, 1, 0.55)
                font.pixelSize: 10
            }
        }
        Item { Layout.fillWidth: true }
        SymbolImage { name: "chevron.right"; pointSize: 10; tint: Qt.rgba(1, 1, 1, 0.4) }
    }
}
