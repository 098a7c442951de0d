import QtQuick
import QtQuick.Layouts

// A titled section that opens and closes its content; `expanded` changes only by the user.
ColumnLayout {
    id: group
    property string title
    property bool expanded: false
    property color tint: Qt.rgba(1, 1, 1, 0.48)
    default property alias content: body.data
    signal toggled(bool expanded)
    spacing: 0

    KavriButton {
        objectName: group.objectName + "Header"
        accessibleName: group.title
        onClicked: group.toggled(!group.expanded)
        Row {
            spacing: 4
            SymbolImage {
                name: group.expanded ? "chevron.down" : "chevron.right"
                pointSize: 10
                tint: group.tint
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: group.title
                color: group.tint
                font.pixelSize: 10
            }
        }
    }
    Item {
        id: body
        visible: group.expanded
        Layout.fillWidth: true
        implicitHeight: childrenRect.height
    }
}
