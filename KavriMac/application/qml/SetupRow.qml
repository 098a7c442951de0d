import QtQuick
import QtQuick.Layouts

// One step of the setup card: a whole-tile button with an icon, the title and subtitle as given
// (already translated), and a check mark when done or an outward arrow when not.
KavriButton {
    id: row

    property string title
    property string subtitle
    property string symbol
    property bool done: false

    accessibleName: title + ", " + subtitle
    // Its natural width, not the width the card gives it: a size hint that followed the width
    // would change during the card's own layout pass, and the card would then drop the next
    // change of its rows (the sign-out link appearing stayed where it was never laid out).
    implicitWidth: contentRow.implicitWidth + 2 * 19
    implicitHeight: tile.implicitHeight
    Layout.fillWidth: true

    Item {
        id: tile
        width: row.width
        implicitHeight: contentRow.implicitHeight + 2 * 17
        height: row.height

        SetupGlass { anchors.fill: parent }

        RowLayout {
            id: contentRow
            anchors.fill: parent
            anchors.leftMargin: 19
            anchors.rightMargin: 19
            anchors.topMargin: 17
            anchors.bottomMargin: 17
            spacing: 14

            Item {
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                Layout.alignment: Qt.AlignVCenter
                KavriMark {
                    objectName: row.objectName + "Mark"
                    visible: row.symbol === "rectangle.inset.filled.on.rectangle"
                    size: 32
                }
                SymbolImage {
                    objectName: row.objectName + "Symbol"
                    visible: row.symbol !== "rectangle.inset.filled.on.rectangle"
                    anchors.centerIn: parent
                    name: row.symbol
                    pointSize: 21
                    tint: Qt.rgba(1, 1, 1, 0.9)
                }
            }
            ColumnLayout {
                spacing: 5
                Layout.alignment: Qt.AlignVCenter
                Text {
                    objectName: row.objectName + "Title"
                    text: row.title
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: row.objectName + "Subtitle"
                    text: row.subtitle
                    color: Qt.rgba(1, 1, 1, 0.58)
                    font.pixelSize: 11
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 10 }
            SymbolImage {
                objectName: row.objectName + "State"
                property string state: row.done ? "done" : "todo"
                Layout.alignment: Qt.AlignVCenter
                name: row.done ? "checkmark" : "arrow.up.right"
                pointSize: 11
                tint: row.done ? "#66d4cf" : Qt.rgba(1, 1, 1, 0.52)
            }
        }
    }
}
